#pragma once

#include <cstdint>

// Millisecond time as the system counts it: a 32-bit tick that wraps, and sleep.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t tickMs() = 0;
    virtual void sleepMs(std::uint32_t ms) = 0;
};

// The real clock: steady_clock cut to 32 bits, std::this_thread::sleep_for.
class SteadyClock final : public Clock {
public:
    std::uint32_t tickMs() override;
    void sleepMs(std::uint32_t ms) override;
};
