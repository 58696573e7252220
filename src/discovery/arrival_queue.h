#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "discovery/device_info.h"

// What a discovery run has delivered and its window has not taken yet, in arrival order:
// the run goes on receiving while the window applies what came, instead of waiting for
// each step. Bounded: a run that is `capacity` arrivals ahead waits until the window has
// taken them (or the queue is abandoned), so memory stays bounded however slow the
// window is. Any number of threads may push; one takes.
class ArrivalQueue {
public:
    struct PaneLine {
        std::string text;
        bool select = false;
    };
    using Arrival = std::variant<PaneLine, DeviceInfo>;

    // About 2.5 MB of records: a few batches of a window that keeps up, and long enough
    // that a sweep never waits for the window's paint of one batch.
    static constexpr std::size_t kDefaultCapacity = 16384;

    explicit ArrivalQueue(std::size_t capacity = kDefaultCapacity);
    ArrivalQueue(const ArrivalQueue&) = delete;
    ArrivalQueue& operator=(const ArrivalQueue&) = delete;

    // Appends, first waiting while the queue is full. False, with nothing queued, once the
    // queue is abandoned (also when that happens during the wait). `wake` is set when the
    // taker must be told: this is the first arrival since its last take.
    bool push(Arrival arrival, bool& wake);

    // Moves the oldest arrivals, at most `atMost`, into `out` (emptied first), in arrival
    // order, and releases a waiting pusher. True when some are left: the taker comes back
    // for them by itself (no push wakes it); else the next push wakes it again.
    bool take(std::vector<Arrival>& out, std::size_t atMost);
    void takeAll(std::vector<Arrival>& out) { take(out, m_capacity); }

    // Drops what is queued now and releases a waiting pusher; later arrivals queue as usual.
    void discard();
    // Drops what is queued and every later arrival; a waiting pusher returns at once.
    void abandon();
    bool abandoned() const;

    std::size_t size() const;
    std::size_t capacity() const { return m_capacity; }
    // True while a pusher waits for room (tests and benchmarks look at it).
    bool pusherWaiting() const;

private:
    void releaseWaitingLocked();

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<Arrival> m_items;
    bool m_wakePending = false;
    bool m_abandoned = false;
    int m_waiting = 0;
};
