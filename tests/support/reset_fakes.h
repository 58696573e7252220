#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/clock.h"
#include "reset/reset_request_sender.h"
#include "reset/reset_wait_view.h"
#include "upgrade/reachability_probe.h"

// Fakes for the reset handshake: a clock the test sets, a probe that answers from a
// script, a sender and a view that record what they were asked, each stamped with
// the clock's tick at that moment.

class FakeClock final : public Clock {
public:
    explicit FakeClock(std::uint32_t start = 0) : now(start) {}
    std::uint32_t tickMs() override { return now; }
    void sleepMs(std::uint32_t ms) override { now += ms; }

    std::uint32_t now;
};

class ScriptedProbe final : public ReachabilityProbe {
public:
    struct Call {
        std::string target;
        int count = 0;
        std::FILE* log = nullptr;
        std::uint32_t at = 0;
    };

    explicit ScriptedProbe(FakeClock& clock) : m_clock(clock) {}

    bool isReachable(const std::string& target, int count, std::FILE* log) override {
        calls.push_back({target, count, log, m_clock.now});
        if (duringProbe) duringProbe();
        // A probe takes its time: the handshake must read the clock again afterwards.
        m_clock.now += probeMs;
        if (verdicts.empty()) return fallback;
        const bool verdict = verdicts.front();
        verdicts.pop_front();
        return verdict;
    }

    std::deque<bool> verdicts;
    bool fallback = true;
    std::uint32_t probeMs = 0;
    std::function<void()> duringProbe;
    std::vector<Call> calls;

private:
    FakeClock& m_clock;
};

class RecordingSender final : public ResetRequestSender {
public:
    struct Sent {
        std::string address;
        ResetRequest request;
        std::uint32_t at = 0;
    };

    explicit RecordingSender(FakeClock& clock) : m_clock(clock) {}

    void send(const std::string& deviceAddress, ResetRequest request) override {
        sent.push_back({deviceAddress, request, m_clock.now});
        m_clock.now += sendMs;
    }

    std::vector<std::string> payloads() const {
        std::vector<std::string> out;
        for (const Sent& s : sent) out.emplace_back(ResetRequestPayload(s.request));
        return out;
    }

    std::uint32_t sendMs = 0;
    std::vector<Sent> sent;

private:
    FakeClock& m_clock;
};

class RecordingView final : public ResetWaitView {
public:
    struct TimerEvent {
        bool started = false;  // false: stopped
        std::uint32_t periodMs = 0;
        std::uint32_t at = 0;
    };

    explicit RecordingView(FakeClock& clock) : m_clock(clock) {}

    void showMessage(const std::string& text) override { messages.push_back(text); }
    void setButtonCaption(const std::string& text) override { caption = text; }
    void startTimer(std::uint32_t periodMs) override {
        timer.push_back({true, periodMs, m_clock.now});
        running = true;
    }
    void stopTimer() override {
        timer.push_back({false, 0, m_clock.now});
        running = false;
    }

    // Messages with repeats of the one before dropped (what a reader sees change).
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        for (const auto& m : messages)
            if (out.empty() || out.back() != m) out.push_back(m);
        return out;
    }

    std::vector<std::string> messages;
    std::string caption = "No";
    bool running = false;
    std::vector<TimerEvent> timer;

private:
    FakeClock& m_clock;
};
