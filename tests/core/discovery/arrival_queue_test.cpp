#include "discovery/arrival_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Arrival = ArrivalQueue::Arrival;

DeviceInfo Device(int i) {
    DeviceInfo d;
    const std::string ip = "10.0.0." + std::to_string(i);
    std::strncpy(d.ip_address, ip.c_str(), sizeof d.ip_address - 1);
    return d;
}

// A line or a device, each numbered, so that order and loss both show.
Arrival Numbered(int i) {
    if (i % 3 == 0) return Device(i);
    return ArrivalQueue::PaneLine{"line " + std::to_string(i), i % 3 == 1};
}

std::string Describe(const Arrival& arrival) {
    if (const auto* line = std::get_if<ArrivalQueue::PaneLine>(&arrival))
        return line->text + (line->select ? "*" : "");
    return std::string("device ") + std::get<DeviceInfo>(arrival).ip_address;
}

bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ArrivalQueue, TakesInArrivalOrderAndWakesOncePerTake) {
    ArrivalQueue queue(16);
    std::vector<bool> wakes;
    for (int i = 0; i < 5; ++i) {
        bool wake = false;
        ASSERT_TRUE(queue.push(Numbered(i), wake));
        wakes.push_back(wake);
    }
    EXPECT_EQ(wakes, (std::vector<bool>{true, false, false, false, false}));
    std::vector<Arrival> taken;
    queue.takeAll(taken);
    ASSERT_EQ(taken.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Describe(taken[i]), Describe(Numbered(i)));
    EXPECT_EQ(queue.size(), 0u);

    bool wake = false;
    ASSERT_TRUE(queue.push(Numbered(5), wake));
    EXPECT_TRUE(wake) << "the first arrival after a take wakes the taker again";
    queue.takeAll(taken);
    ASSERT_EQ(taken.size(), 1u) << "what an earlier take got is not handed over twice";
    EXPECT_EQ(Describe(taken[0]), "line 5");
}

// A pusher far ahead of a slow taker: it waits whenever the queue is full, and the taker
// still gets every arrival once, in order.
TEST(ArrivalQueue, AFullQueueHoldsThePusherAndLosesNothing) {
    constexpr int kCount = 5000;
    constexpr std::size_t kCapacity = 32;
    ArrivalQueue queue(kCapacity);
    std::atomic<int> pushed{0};
    std::atomic<int> wakes{0};
    std::thread pusher([&] {
        for (int i = 0; i < kCount; ++i) {
            bool wake = false;
            ASSERT_TRUE(queue.push(Numbered(i), wake));
            if (wake) ++wakes;
            ++pushed;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return queue.pusherWaiting(); }));
    EXPECT_EQ(queue.size(), kCapacity);
    EXPECT_EQ(pushed.load(), static_cast<int>(kCapacity)) << "it did not run further ahead";

    std::vector<std::string> got;
    std::vector<Arrival> taken;
    int takes = 0;
    while (static_cast<int>(got.size()) < kCount) {
        if (takes % 20 == 0) std::this_thread::sleep_for(1ms);
        queue.takeAll(taken);
        ASSERT_LE(taken.size(), kCapacity);
        for (const Arrival& a : taken) got.push_back(Describe(a));
        ++takes;
    }
    pusher.join();
    ASSERT_EQ(got.size(), std::size_t(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], Describe(Numbered(i))) << "at " << i;
    EXPECT_LE(wakes.load(), takes) << "at most one wake-up per take";
}

TEST(ArrivalQueue, AbandonReleasesAWaitingPusherAndRefusesLaterArrivals) {
    ArrivalQueue queue(4);
    std::atomic<int> refused{-1};
    std::thread pusher([&] {
        for (int i = 0; i < 10; ++i) {
            bool wake = false;
            if (!queue.push(Numbered(i), wake)) {
                refused = i;
                return;
            }
        }
    });
    ASSERT_TRUE(WaitFor([&] { return queue.pusherWaiting(); }));
    queue.abandon();
    pusher.join();
    EXPECT_EQ(refused.load(), 4) << "the arrival that waited for room is refused";
    EXPECT_TRUE(queue.abandoned());
    EXPECT_EQ(queue.size(), 0u);
    bool wake = true;
    EXPECT_FALSE(queue.push(Numbered(11), wake));
    EXPECT_FALSE(wake);
    std::vector<Arrival> taken{Numbered(1)};
    queue.takeAll(taken);
    EXPECT_TRUE(taken.empty());
}

// Clear drops what waits without ending the run: the pusher goes on, and what it queues
// afterwards is taken as usual.
TEST(ArrivalQueue, DiscardDropsWhatWaitsAndLetsThePusherGoOn) {
    ArrivalQueue queue(4);
    std::thread pusher([&] {
        for (int i = 0; i < 6; ++i) {
            bool wake = false;
            ASSERT_TRUE(queue.push(Numbered(i), wake));
        }
    });
    ASSERT_TRUE(WaitFor([&] { return queue.pusherWaiting(); }));
    queue.discard();
    pusher.join();
    std::vector<Arrival> taken;
    queue.takeAll(taken);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(Describe(taken[0]), "line 4*");
    EXPECT_EQ(Describe(taken[1]), "line 5");
    EXPECT_FALSE(queue.abandoned());
}

}  // namespace

namespace {

// A taker that takes a slice leaves the rest for itself: no push wakes it until it has
// taken everything.
TEST(ArrivalQueue, ASliceLeavesTheRestInOrderAndTheWakeToTheTaker) {
    ArrivalQueue queue(16);
    bool wake = false;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.push(Numbered(i), wake));
    std::vector<Arrival> taken;
    EXPECT_TRUE(queue.take(taken, 2));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(Describe(taken[1]), Describe(Numbered(1)));
    ASSERT_TRUE(queue.push(Numbered(5), wake));
    EXPECT_FALSE(wake) << "the taker is coming back anyway";
    EXPECT_TRUE(queue.take(taken, 3));
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(Describe(taken[0]), Describe(Numbered(2)));
    EXPECT_FALSE(queue.take(taken, 3));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(Describe(taken[0]), Describe(Numbered(5)));
    ASSERT_TRUE(queue.push(Numbered(6), wake));
    EXPECT_TRUE(wake);
}

}  // namespace
