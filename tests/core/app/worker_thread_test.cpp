#include "app/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;

// A run whose stop hook counts, as a run that lets go of its hand-offs would.
class CountingRun final : public WorkerRun {
public:
    std::atomic<int> stopsHandled{0};

private:
    void onStopRequested() override { ++stopsHandled; }
};

TEST(WorkerThread, StopWakesASleepingRunAndWaitsForItsResult) {
    WorkerThread worker;
    auto run = std::make_shared<CountingRun>();
    worker.start(run, [run] { return run->sleepUnlessStopped(60s) ? 1 : 7; });
    EXPECT_TRUE(worker.running());
    EXPECT_EQ(worker.lastResult(), std::nullopt);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker.stop(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(worker.lastResult(), 7);
    run->requestStop();
    EXPECT_EQ(run->stopsHandled, 1);
}

TEST(WorkerThread, AbandonDoesNotWaitAndTheRunOutlivesItsHandle) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto run = std::make_shared<CountingRun>();
    {
        WorkerThread worker;
        // Ignores the stop, as a run inside a probe does, until released.
        worker.start(run, [released] {
            released.wait();
            return 3;
        });
        worker.abandon();
        EXPECT_TRUE(run->stopRequested());
        EXPECT_EQ(run->stopsHandled, 1);
    }
    EXPECT_FALSE(run->ended());
    release.set_value();
    EXPECT_TRUE(run->waitEnded(5s));
    EXPECT_EQ(run->result(), 3);
}

TEST(WorkerThread, StopGivesUpAfterItsLimitAndANewStartForgetsTheOldRun) {
    std::promise<void> release;
    auto released = release.get_future().share();
    WorkerThread worker;
    auto first = std::make_shared<CountingRun>();
    worker.start(first, [released] {
        released.wait();
        return 1;
    });
    EXPECT_FALSE(worker.stop(30ms));
    auto second = std::make_shared<CountingRun>();
    worker.start(second, [] { return 2; });
    EXPECT_EQ(worker.run(), second);
    worker.waitEnded();
    EXPECT_EQ(worker.lastResult(), 2);
    release.set_value();
    EXPECT_TRUE(first->waitEnded(5s));
}

TEST(WorkerRun, SleepRunsItsLengthWithoutAStop) {
    CountingRun run;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(run.sleepUnlessStopped(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
}

}  // namespace
