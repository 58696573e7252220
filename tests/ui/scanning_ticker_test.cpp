#include "discovery/scanning_ticker.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_case_name.h"

namespace {

struct Expect {
    int position;
    bool okEnabled;
};

struct TickerCase {
    const char* name;
    std::vector<ScanningSnapshot> ticks;
    std::vector<Expect> after;  // after each tick
};

void PrintTo(const TickerCase& c, std::ostream* out) {
    *out << c.name;
}

class ScanningTickerTest : public ::testing::TestWithParam<TickerCase> {};

TEST_P(ScanningTickerTest, FollowsTheSweep) {
    const TickerCase& c = GetParam();
    ASSERT_EQ(c.ticks.size(), c.after.size());
    ScanningTicker ticker;
    ticker.reset();
    EXPECT_EQ(ticker.position(), 0);
    EXPECT_FALSE(ticker.okEnabled());
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
        ticker.tick(c.ticks[i]);
        EXPECT_EQ(ticker.position(), c.after[i].position) << c.name << ", tick " << i + 1;
        EXPECT_EQ(ticker.okEnabled(), c.after[i].okEnabled) << c.name << ", tick " << i + 1;
    }
}

// started, done, total, status
constexpr ScanningSnapshot Running(int total) {
    return {true, false, total, 0};
}
constexpr ScanningSnapshot Done(int total) {
    return {true, true, total, 0};
}
constexpr ScanningSnapshot kIdle{false, false, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Table, ScanningTickerTest,
    ::testing::Values(
        // Ten addresses: normally done before the first tick.
        TickerCase{"10 addresses done at once", {Done(10)}, {{100, true}}},
        TickerCase{"10 addresses, step 10",
                   {Running(10), Running(10), Running(10), Done(10)},
                   {{10, false}, {20, false}, {30, false}, {100, true}}},
        // 300 addresses: the step is 0, the bar stays at 0 until done.
        TickerCase{"300 addresses, step 0",
                   {Running(300), Running(300), Running(300), Done(300)},
                   {{0, false}, {0, false}, {0, false}, {100, true}}},
        // Start above end: no step set, done at the first tick.
        TickerCase{"start above end", {{true, true, -5, 0}}, {{100, true}}},
        // The bar passes 100 and starts again from the beginning.
        TickerCase{"wrap past 100",
                   {Running(4), Running(4), Running(4), Running(4), Running(4), Running(4)},
                   {{25, false}, {50, false}, {75, false}, {100, false}, {0, false}, {25, false}}},
        TickerCase{"wrap at 33",
                   {Running(3), Running(3), Running(3), Running(3), Running(3)},
                   {{33, false}, {66, false}, {99, false}, {0, false}, {33, false}}},
        TickerCase{"step 100 wraps every other tick",
                   {Running(1), Running(1), Running(1)},
                   {{100, false}, {0, false}, {100, false}}},
        // The step is set once per run: a later total does not change it.
        TickerCase{"step set once",
                   {Running(50), Running(10), Running(10)},
                   {{2, false}, {4, false}, {6, false}}},
        // Before the sweep starts nothing moves.
        TickerCase{"not started", {kIdle, kIdle}, {{0, false}, {0, false}}},
        // Set-up failure: OK enabled, bar where it was (the sweep never started).
        TickerCase{
            "bind failed", {{false, false, 0, -1}, {false, false, 0, -1}}, {{0, true}, {0, true}}},
        // Receive failure during the sweep: OK enabled, the bar goes on by time.
        TickerCase{"receive failed",
                   {Running(20), {true, false, 20, -2}, {true, false, 20, -2}},
                   {{5, false}, {10, true}, {15, true}}},
        // An unknown status enables nothing.
        TickerCase{"other status", {{true, false, 20, -3}}, {{5, false}}},
        // Started with no total yet: the bar's default step (10) applies.
        TickerCase{"no total yet", {Running(0), Running(20)}, {{10, false}, {15, false}}},
        // Finished: the same steps repeat, the bar stays at 100.
        TickerCase{"ticks after done", {Done(10), Done(10)}, {{100, true}, {100, true}}}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST(ScanningTicker, ResetStartsAgain) {
    ScanningTicker ticker;
    ticker.tick(Running(50));
    ticker.tick(Done(50));
    ticker.reset();
    EXPECT_EQ(ticker.position(), 0);
    EXPECT_FALSE(ticker.okEnabled());
    EXPECT_FALSE(ticker.stepSet());
    ticker.tick(Running(25));
    EXPECT_EQ(ticker.step(), 4);
    EXPECT_EQ(ticker.position(), 4);
}

}  // namespace
