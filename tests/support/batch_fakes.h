#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/clock.h"
#include "batch/batch_device_source.h"
#include "batch/batch_progress_sink.h"
#include "batch/batch_progress_ticker.h"
#include "upgrade/reachability_probe.h"
#include "upgrade/upgrade_client.h"
#include "upgrade/upgrade_delivery.h"

// Stand-ins for what a batch run is given, recording into one event list (thread-safe).
class BatchEvents {
public:
    void add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Answers by address (default: reachable); hook runs inside the probe.
class FakeBatchProbe final : public ReachabilityProbe {
public:
    explicit FakeBatchProbe(BatchEvents& events) : m_events(events) {}
    bool isReachable(const std::string& target, int count, std::FILE* log) override {
        m_events.add("probe " + target + " x" + std::to_string(count));
        if (log) std::fprintf(log, "probe %s\n", target.c_str());
        if (hook) hook(target);
        const auto it = silent.find(target);
        return it == silent.end();
    }
    std::map<std::string, bool> silent;
    std::function<void(const std::string&)> hook;

private:
    BatchEvents& m_events;
};

// Result codes by address (default: delivered); hook runs inside the hand-off.
class FakeBatchDelivery final : public UpgradeDelivery {
public:
    explicit FakeBatchDelivery(BatchEvents& events) : m_events(events) {}
    int deliver(const std::string& configPath, const std::string& deviceIp,
                std::FILE* log) override {
        m_events.add("deliver " + deviceIp + " " + configPath);
        if (log) std::fprintf(log, "client %s\n", deviceIp.c_str());
        if (hook) hook(deviceIp);
        const auto it = codes.find(deviceIp);
        return it == codes.end() ? kUpgradeDelivered : it->second;
    }
    int resultAgain(int code, std::FILE* log) override {
        if (log) std::fprintf(log, "again %d\n", code);
        return code;
    }
    std::map<std::string, int> codes;
    std::function<void(const std::string&)> hook;

private:
    BatchEvents& m_events;
};

class RecordingBatchSink final : public BatchProgressSink {
public:
    explicit RecordingBatchSink(BatchEvents& events) : m_events(events) {}
    void appendResult(const BatchTargetResult& result) override {
        m_events.add("line " + result.line());
        std::lock_guard lock(m_mutex);
        m_lines.push_back(result.line());
        m_results.push_back(result);
    }
    void warn(const std::string& line) override {
        m_events.add("warn " + line);
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    void abandon() override { abandoned = true; }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<BatchTargetResult> results() const {
        std::lock_guard lock(m_mutex);
        return m_results;
    }
    std::atomic<bool> abandoned{false};

private:
    BatchEvents& m_events;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<BatchTargetResult> m_results;
};

// Time that passes only when the run sleeps. When given a ticker it plays the progress
// dialog: one tick per 100 ms that pass. It notes each wait (the waiting flag going up
// and down) with its length, and runs `at` hooks once their time has come.
class SimulatedBatchClock final : public Clock {
public:
    SimulatedBatchClock(BatchEvents& events, std::shared_ptr<BatchRunControl> control,
                        BatchProgressTicker* ticker = nullptr)
        : m_events(events), m_control(std::move(control)), m_ticker(ticker) {}

    std::uint32_t tickMs() override { return m_now; }
    void sleepMs(std::uint32_t ms) override {
        for (std::uint32_t i = 0; i < ms; ++i) {
            ++m_now;
            if (m_ticker && m_now % BatchRunControl::kTimerPeriodMs == 0) m_ticker->tick();
            noteWait();
            for (auto it = m_hooks.begin(); it != m_hooks.end();) {
                if (m_now >= it->first) {
                    auto hook = std::move(it->second);
                    it = m_hooks.erase(it);
                    hook();
                } else {
                    ++it;
                }
            }
        }
    }
    // Runs hook once the clock has reached `at` ms (measured from the clock's start).
    void at(std::uint32_t ms, std::function<void()> hook) { m_hooks.emplace(ms, std::move(hook)); }
    std::uint32_t now() const { return m_now; }

private:
    void noteWait() {
        const int waiting = m_control->waiting;
        if (waiting == m_lastWaiting) return;
        if (waiting == 1) {
            m_waitStart = m_now;
            m_events.add("wait");
        } else {
            m_events.add("wait over after " + std::to_string(m_now - m_waitStart) + " ms");
        }
        m_lastWaiting = waiting;
    }

    BatchEvents& m_events;
    std::shared_ptr<BatchRunControl> m_control;
    BatchProgressTicker* m_ticker;
    std::uint32_t m_now = 0;
    std::uint32_t m_waitStart = 0;
    int m_lastWaiting = 0;
    std::multimap<std::uint32_t, std::function<void()>> m_hooks;
};

// Time for runs on their own thread: sleeping advances it at once (the thread only yields
// briefly), so a 2000 ms pause costs next to nothing. Notes each sleep of 100 ms or more.
class FastBatchClock final : public Clock {
public:
    explicit FastBatchClock(BatchEvents* events = nullptr) : m_events(events) {}
    std::uint32_t tickMs() override { return m_now.load(); }
    void sleepMs(std::uint32_t ms) override {
        if (m_events && ms >= 100) m_events->add("sleep " + std::to_string(ms));
        m_now += ms;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }

private:
    BatchEvents* m_events;
    std::atomic<std::uint32_t> m_now{0};
};
