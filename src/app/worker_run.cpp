#include "app/worker_run.h"

#include <poll.h>

void WorkerRun::requestStop() {
    m_stopRequested = true;
    if (m_stopHandled.exchange(true)) return;
    onStopRequested();
    m_wake.raise();
}

bool WorkerRun::sleepUnlessStopped(std::chrono::milliseconds ms) const {
    if (stopRequested()) return false;
    pollfd wake{m_wake.fd(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + ms;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return !stopRequested();
        // Interrupted polls go round again with what is left.
        if (::poll(&wake, 1, static_cast<int>(left.count())) > 0) return false;
    }
}

void WorkerRun::markEnded(int result) {
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_result = result;
    }
    m_endedChanged.notify_all();
}

bool WorkerRun::ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

int WorkerRun::result() const {
    std::lock_guard lock(m_mutex);
    return m_result;
}

bool WorkerRun::waitEnded(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_endedChanged.wait_for(lock, limit, [this] { return m_ended; });
}

void WorkerRun::waitEnded() const {
    std::unique_lock lock(m_mutex);
    m_endedChanged.wait(lock, [this] { return m_ended; });
}

void WorkerRun::notifyWaiters() {
    // Taking the lock orders the progress written before against a waiter's check.
    { std::lock_guard lock(m_mutex); }
    m_endedChanged.notify_all();
}

bool WorkerRun::waitFor(std::chrono::steady_clock::time_point deadline,
                        const std::function<bool()>& done) const {
    std::unique_lock lock(m_mutex);
    return m_endedChanged.wait_until(lock, deadline, [&] { return m_ended || (done && done()); });
}
