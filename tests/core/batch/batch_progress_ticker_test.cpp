#include "batch/batch_progress_ticker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class BatchProgressTickerTest : public ::testing::Test {
protected:
    void SetUp() override { ticker.open(); }

    // The worker's side of a wait after it set up the bar.
    void askForWait() {
        control->waiting = 1;
        control->waitRequest = 1;
    }
    // Ticks until the wait is over; returns how many ticks it took, with each new bar position.
    int tickOutTheWait(std::vector<int>* positions = nullptr) {
        int ticks = 0;
        int last = ticker.barPosition();
        while (control->waitRequest == 1 && ticks < 100000) {
            ticker.tick();
            ++ticks;
            if (positions && ticker.barPosition() != last)
                positions->push_back(ticker.barPosition());
            last = ticker.barPosition();
        }
        return ticks;
    }

    std::shared_ptr<BatchRunControl> control = std::make_shared<BatchRunControl>();
    BatchProgressTicker ticker{control};
};

TEST_F(BatchProgressTickerTest, OpeningDisablesCloseAndSetsReady) {
    EXPECT_EQ(control->ready, 1);
    EXPECT_FALSE(ticker.closeEnabled());
    EXPECT_TRUE(ticker.stopEnabled());
    EXPECT_TRUE(ticker.pauseEnabled());
    EXPECT_STREQ(ticker.pauseCaption(), "Pause");
}

TEST_F(BatchProgressTickerTest, ButtonStatesThroughPauseContinueAndStop) {
    ticker.tick();
    EXPECT_FALSE(ticker.closeEnabled());
    ticker.pressPause();
    EXPECT_EQ(control->pause, 1);
    EXPECT_STREQ(ticker.pauseCaption(), "Continue");
    EXPECT_TRUE(ticker.stopEnabled());
    EXPECT_FALSE(ticker.closeEnabled());
    ticker.pressPause();
    EXPECT_EQ(control->pause, 0);
    EXPECT_STREQ(ticker.pauseCaption(), "Pause");
    ticker.pressPause();
    ticker.pressStop();
    EXPECT_EQ(control->pause, 0);
    EXPECT_EQ(control->stop, 1);
    EXPECT_EQ(control->finished, 1);
    EXPECT_TRUE(ticker.closeEnabled());
    EXPECT_FALSE(ticker.stopEnabled());
    EXPECT_FALSE(ticker.pauseEnabled());
    // Pause then Stop: the grey button still reads "Continue".
    EXPECT_STREQ(ticker.pauseCaption(), "Continue");
    ticker.tick();
    EXPECT_TRUE(ticker.closeEnabled());
}

TEST_F(BatchProgressTickerTest, ARunThatEndsByItselfOffersCloseAtTheNextTick) {
    control->finished = 1;
    EXPECT_FALSE(ticker.closeEnabled());
    ticker.tick();
    EXPECT_TRUE(ticker.closeEnabled());
    EXPECT_FALSE(ticker.stopEnabled());
    EXPECT_FALSE(ticker.pauseEnabled());
}

struct WaitCase {
    int waitTime;
    int maximum;
    int step;
};

class WaitBarTest : public BatchProgressTickerTest,
                    public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitBarTest, FillsInTenStepsOverTheWaitThenEmptiesAtTheNextTick) {
    const WaitCase c = GetParam();
    control->setUpWaitBar(c.waitTime, BatchRunControl::kWaitSteps);
    EXPECT_EQ(ticker.barMaximum(), c.maximum);
    EXPECT_EQ(ticker.barStep(), c.step);
    EXPECT_EQ(control->ticksPerStep, c.waitTime);
    for (int wait = 0; wait < 2; ++wait) {
        askForWait();
        std::vector<int> positions;
        EXPECT_EQ(tickOutTheWait(&positions), 10 * c.waitTime + 1);
        std::vector<int> expected;
        for (int i = 1; i <= 10; ++i) expected.push_back(i * c.step);
        expected.push_back(0);
        EXPECT_EQ(positions, expected);
        EXPECT_EQ(control->waiting, 0);
        EXPECT_EQ(ticker.stepsDone(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(WaitTimes, WaitBarTest,
                         ::testing::Values(WaitCase{30, 30000, 3000}, WaitCase{120, 120000, 12000},
                                           WaitCase{1, 1000, 100}),
                         [](const auto& info) { return std::to_string(info.param.waitTime); });

TEST_F(BatchProgressTickerTest, NoTimerOutsideAWaitMovesTheBar) {
    control->setUpWaitBar(10, BatchRunControl::kWaitSteps);
    for (int i = 0; i < 500; ++i) ticker.tick();
    EXPECT_EQ(ticker.barPosition(), 0);
    EXPECT_EQ(ticker.stepsDone(), 0);
}

TEST_F(BatchProgressTickerTest, PauseDuringAWaitStopsTheBarButNotTheWait) {
    control->setUpWaitBar(10, BatchRunControl::kWaitSteps);
    askForWait();
    for (int i = 0; i < 30; ++i) ticker.tick();
    EXPECT_EQ(ticker.barPosition(), 3000);
    ticker.pressPause();
    std::vector<int> positions;
    EXPECT_EQ(tickOutTheWait(&positions), 10 * 10 + 1 - 30);
    // The bar stood still and then emptied without having reached its end.
    EXPECT_EQ(positions, (std::vector<int>{0}));
}

TEST_F(BatchProgressTickerTest, StopDuringAWaitOffersCloseAtOnceAndTheWaitRunsItsLength) {
    control->setUpWaitBar(10, BatchRunControl::kWaitSteps);
    askForWait();
    for (int i = 0; i < 20; ++i) ticker.tick();
    ticker.pressStop();
    EXPECT_TRUE(ticker.closeEnabled());
    EXPECT_EQ(tickOutTheWait(), 10 * 10 + 1 - 20);
}

TEST_F(BatchProgressTickerTest, TheTimeLeftCountsDownWithTheTicks) {
    control->setUpWaitBar(2, BatchRunControl::kWaitSteps);
    EXPECT_EQ(ticker.waitMsLeft(), 0);
    askForWait();
    EXPECT_EQ(ticker.waitMsLeft(), 2000);
    ticker.tick();
    EXPECT_EQ(ticker.waitMsLeft(), 1900);
    for (int i = 0; i < 19; ++i) ticker.tick();
    EXPECT_EQ(ticker.waitMsLeft(), 0);
}

}  // namespace
