#include "ui/platform/ui_handoff.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ui/ui_wait.h"

namespace {

using namespace std::chrono_literals;

TEST(UiHandoff, WorkerStepRunsOnUiThreadAndWorkerWaitsForIt) {
    QObject receiver;
    auto handoff = std::make_shared<UiHandoff>(&receiver);
    const auto uiThread = std::this_thread::get_id();
    std::atomic<bool> stepRanOnUi{false};
    int value = 0;  // written by the step, read by the worker after run(): no race if run() waits

    auto worker = std::async(std::launch::async, [&] {
        const bool ran = handoff->run([&] {
            stepRanOnUi = std::this_thread::get_id() == uiThread;
            value = 42;
        });
        return ran && value == 42;
    });
    ASSERT_TRUE(WaitUntil([&] { return worker.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_TRUE(worker.get());
    EXPECT_TRUE(stepRanOnUi);
}

TEST(UiHandoff, RunOnUiThreadIsInline) {
    QObject receiver;
    UiHandoff handoff(&receiver);
    bool ran = false;
    EXPECT_TRUE(handoff.run([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(UiHandoff, AbandonReleasesAWaitingWorkerWhileUiThreadWaitsForIt) {
    QObject receiver;
    auto handoff = std::make_shared<UiHandoff>(&receiver);
    std::atomic<bool> stepRan{false};
    std::atomic<bool> entered{false};
    std::thread worker([&, handoff] {
        entered = true;
        handoff->run([&stepRan] { stepRan = true; });
    });
    while (!entered) std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    // The UI thread does not serve events here: it stops the worker and waits, as Scan does.
    handoff->abandon();
    worker.join();
    // The dropped step must not run later either.
    QCoreApplication::processEvents();
    EXPECT_FALSE(stepRan);
}

TEST(UiHandoff, NothingIsQueuedOrRunAfterAbandon) {
    QObject receiver;
    auto handoff = std::make_shared<UiHandoff>(&receiver);
    std::atomic<int> runs{0};
    handoff->post([&] { ++runs; });  // queued before abandon, dropped when it would run
    handoff->abandon();
    handoff->post([&] { ++runs; });
    bool result = true;
    std::thread([&] { result = handoff->run([&] { ++runs; }); }).join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(result);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(handoff->run([&] { ++runs; }));
}

TEST(UiHandoff, PostedStepsRunInOrder) {
    QObject receiver;
    UiHandoff handoff(&receiver);
    std::vector<int> order;
    std::thread([&] {
        for (int i = 0; i < 5; ++i) handoff.post([&order, i] { order.push_back(i); });
    }).join();
    ASSERT_TRUE(WaitUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(UiHandoff, ManyWorkersAgainstAnAbandonDoNotHang) {
    QObject receiver;
    auto handoff = std::make_shared<UiHandoff>(&receiver);
    std::atomic<int> stepsRun{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, handoff] {
            for (int i = 0; i < 100000; ++i) handoff->run([&stepsRun] { ++stepsRun; });
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return stepsRun > 100; }));
    handoff->abandon();  // the UI thread stops serving and joins at once
    for (auto& worker : workers) worker.join();
    const int after = stepsRun;
    QCoreApplication::processEvents();
    EXPECT_EQ(stepsRun, after);
}

// A receiver that lives shorter than its worker (a progress dialog): its destruction
// releases a worker waiting in run(), and nothing is posted to it afterwards.
TEST(UiHandoff, DestroyingTheReceiverAbandonsTheHandOff) {
    auto receiver = std::make_unique<QObject>();
    auto handoff = std::make_shared<UiHandoff>(receiver.get());
    std::atomic<bool> entered{false};
    std::atomic<int> runs{0};
    auto worker = std::async(std::launch::async, [&, handoff] {
        entered = true;
        return handoff->run([&runs] { ++runs; });
    });
    while (!entered) std::this_thread::yield();
    std::this_thread::sleep_for(20ms);  // the step is queued (or about to be); not served yet
    receiver.reset();
    EXPECT_EQ(worker.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    EXPECT_TRUE(handoff->abandoned());
    std::thread([&] {
        handoff->post([&runs] { ++runs; });
        EXPECT_FALSE(handoff->run([&runs] { ++runs; }));
    }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
}

}  // namespace
