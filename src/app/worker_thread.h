#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/worker_run.h"

// The starting side's handle on one worker at a time: starts a run on its own thread,
// stops it and waits (bounded), or stops it at once and lets it go. The thread holds the
// run by shared ownership, so a run that is let go ends by itself with what it holds.
// Its calls belong to one thread (the window's, or the command's).
class WorkerThread {
public:
    WorkerThread() = default;
    // Lets a still running run go as abandon() does; never waits.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts body on a new thread; its return value becomes the run's result. The handle
    // of an earlier run is forgotten first: stop() or abandon() it before, as the run's
    // rules ask.
    void start(std::shared_ptr<WorkerRun> run, std::function<int()> body);

    // Requests the stop and waits until the run has ended, at most `limit`. True when no
    // run is left running. Safe to call when nothing runs.
    bool stop(std::chrono::milliseconds limit);
    // Requests the stop and lets the run go without waiting ("stopped at once").
    void abandon();
    // Waits, without a bound, until the run has ended (after a stop() that timed out).
    void waitEnded();

    // True from start() until the run's body has returned.
    bool running() const;
    // The run's result once it has ended; std::nullopt while it runs or before any run.
    std::optional<int> lastResult() const;
    const std::shared_ptr<WorkerRun>& run() const { return m_run; }

private:
    void forget();

    std::shared_ptr<WorkerRun> m_run;
    std::thread m_thread;
};
