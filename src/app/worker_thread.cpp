#include "app/worker_thread.h"

#include <utility>

WorkerThread::~WorkerThread() {
    abandon();
}

void WorkerThread::forget() {
    if (m_thread.joinable()) {
        if (m_run && m_run->ended())
            m_thread.join();
        else
            m_thread.detach();
    }
    m_run.reset();
}

void WorkerThread::start(std::shared_ptr<WorkerRun> run, std::function<int()> body) {
    forget();
    m_run = run;
    m_thread =
        std::thread([run = std::move(run), body = std::move(body)] { run->markEnded(body()); });
}

bool WorkerThread::stop(std::chrono::milliseconds limit) {
    if (!m_run) return true;
    m_run->requestStop();
    if (!m_run->waitEnded(limit)) return false;
    if (m_thread.joinable()) m_thread.join();
    return true;
}

void WorkerThread::abandon() {
    if (m_run) m_run->requestStop();
    if (m_thread.joinable()) m_thread.detach();
}

void WorkerThread::waitEnded() {
    if (!m_run) return;
    m_run->waitEnded();
    if (m_thread.joinable()) m_thread.join();
}

bool WorkerThread::running() const {
    return m_run && !m_run->ended();
}

std::optional<int> WorkerThread::lastResult() const {
    if (!m_run || !m_run->ended()) return std::nullopt;
    return m_run->result();
}
