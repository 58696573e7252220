#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "app/clock.h"
#include "verify/verify_transport.h"

// Devices that answer every request at once: 10.0.0.2 on its old version, up for a day,
// the others just back on the new one; with `conflicting`, 10.0.0.3 is answered for twice,
// with two versions. Nothing leaves the process.
class AnsweringDevices final : public VerifyTransport {
public:
    void ask(std::uint32_t address) override {
        std::lock_guard lock(m_mutex);
        const std::string text = NumberToAddress(address);
        if (text == "10.0.0.2")
            m_replies.push_back({address, "", "V0", 86400});
        else
            m_replies.push_back({address, "", "V1", 0});
        if (conflicting && text == "10.0.0.3") m_replies.push_back({address, "", "V9", 0});
        ++asked;
    }
    std::atomic<bool> conflicting{false};
    void askBroadcast() override {}
    void receive(std::uint32_t waitMs, std::span<const int> wakeFds,
                 std::vector<VerifyReply>& replies) override {
        {
            std::lock_guard lock(m_mutex);
            if (!m_replies.empty()) {
                replies.assign(m_replies.begin(), m_replies.end());
                m_replies.clear();
                return;
            }
        }
        std::vector<pollfd> fds;
        for (const int fd : wakeFds) fds.push_back({fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), int(waitMs));
    }
    std::atomic<int> asked{0};

private:
    std::mutex m_mutex;
    std::deque<VerifyReply> m_replies;
};

// Milliseconds since it was made: it starts where the batch's fast clock starts, so that
// the hand-offs are now to the verifier, not long ago. skip() moves it on at once, so that
// a deadline comes when the test says, not after a guessed wait.
class FromZeroClock final : public Clock {
public:
    std::uint32_t tickMs() override {
        return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - m_start)
                                 .count()) +
               m_skipped.load();
    }
    void sleepMs(std::uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    void skip(std::uint32_t ms) { m_skipped += ms; }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::atomic<std::uint32_t> m_skipped{0};
};
