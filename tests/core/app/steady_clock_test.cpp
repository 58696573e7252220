#include <gtest/gtest.h>

#include <cstdint>

#include "app/clock.h"

TEST(SteadyClock, SleepAdvancesTheTickAtLeastThatFar) {
    SteadyClock clock;
    const std::uint32_t before = clock.tickMs();
    clock.sleepMs(30);
    // Unsigned difference: correct also across the 32-bit wrap.
    const std::uint32_t elapsed = clock.tickMs() - before;
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 10'000u);
}
