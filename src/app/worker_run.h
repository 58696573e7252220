#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/wake_signal.h"

// What a worker run shares with the side that starts and stops it: the stop request
// with its wake-up, and the run's end with its result. Held by shared ownership on both
// sides, so that either may outlive the other. A run derives from it and adds its data.
class WorkerRun {
public:
    WorkerRun() = default;
    virtual ~WorkerRun() = default;
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;

    // Sets the stop request, calls onStopRequested() (once, on the caller's thread) and
    // wakes every wait of the run. Any thread; later calls do nothing more.
    void requestStop();
    bool stopRequested() const { return m_stopRequested.load(); }
    // Readable once a stop was requested: poll on it beside the sockets.
    int wakeFd() const { return m_wake.fd(); }
    // Sleeps up to `ms`; returns false at once when a stop is (or becomes) requested.
    bool sleepUnlessStopped(std::chrono::milliseconds ms) const;

    // Called by the run's thread as its last step.
    void markEnded(int result);
    bool ended() const;
    int result() const;
    // True when the run ended within `limit`.
    bool waitEnded(std::chrono::milliseconds limit) const;
    void waitEnded() const;
    // Wakes waitFor() callers to look at their condition again (the run's progress moved).
    void notifyWaiters();
    // Waits until the run has ended, done() holds or the deadline comes; true unless the
    // deadline came first. done() is asked under the run's lock and must not call back.
    bool waitFor(std::chrono::steady_clock::time_point deadline,
                 const std::function<bool()>& done) const;

protected:
    // What the run lets go of when told to stop (hand-offs it may wait in, say).
    virtual void onStopRequested() {}

private:
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_stopHandled{false};
    WakeSignal m_wake;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_endedChanged;
    bool m_ended = false;
    int m_result = 0;
};
