#include "discovery/discovery_engine.h"

#include <algorithm>
#include <utility>

#include "discovery/discovery_run.h"
#include "discovery/udp_listen.h"

namespace {
const char kUnicastInterfaceMissing[] = "Please set local IP interface in the unicast mode.";
}

DiscoveryEngine::DiscoveryEngine() : m_progress(std::make_shared<ScanProgress>()) {}

DiscoveryEngine::~DiscoveryEngine() {
    abandon();
}

bool DiscoveryEngine::start(const ScanSettings& settings, std::vector<std::string> localInterfaces,
                            std::shared_ptr<DiscoverySink> sink,
                            std::shared_ptr<MessageBoxService> messageBoxes) {
    stop();
    // One run at a time, also when the previous one outlived stop()'s limit.
    m_worker.waitEnded();

    if (settings.unicast == 1 && settings.LOCALIP_INTERFACE.empty()) {
        messageBoxes->show(kUnicastInterfaceMissing);
        return false;
    }

    m_progress->reset();
    // The listening flag is set here rather than by the thread, so that a stop() right
    // after start() cannot be overtaken by the thread setting it again.
    auto run = std::make_shared<DiscoveryRun>(settings, std::move(localInterfaces), std::move(sink),
                                              std::move(messageBoxes), m_progress, m_sweepOptions);
    m_worker.start(run, [run] { return Udp_Listen(*run); });
    m_run = run;
    return true;
}

bool DiscoveryEngine::sweepAgain() {
    if (!m_run || !running()) return false;
    m_run->requestSweep();
    return true;
}

bool DiscoveryEngine::askAgain(std::vector<std::uint32_t> addresses) {
    if (!m_run || !running()) return false;
    m_run->requestAsk(std::move(addresses));
    return true;
}

bool DiscoveryEngine::stop(std::chrono::milliseconds limit) {
    return m_worker.stop(limit);
}

void DiscoveryEngine::abandon() {
    m_worker.abandon();
}

bool DiscoveryEngine::running() const {
    return m_worker.running();
}

std::optional<int> DiscoveryEngine::lastResult() const {
    return m_worker.lastResult();
}

void DiscoveryEngine::listenAfterRequests(std::chrono::milliseconds window,
                                          const std::function<bool()>& cancelled) const {
    using Clock = std::chrono::steady_clock;
    // How often cancelled() is asked; the run's progress and end wake the wait at once.
    constexpr auto kStep = std::chrono::milliseconds(50);
    if (!m_run) return;
    const DiscoveryRun& run = *m_run;
    const auto quit = [&] { return !running() || (cancelled && cancelled()); };
    const auto out = [this] { return m_progress->requests_out.load(); };
    while (!out()) {
        if (quit()) return;
        run.waitFor(Clock::now() + kStep, out);
    }
    const auto deadline = Clock::now() + window;
    while (Clock::now() < deadline) {
        if (quit()) return;
        run.waitFor(std::min(deadline, Clock::now() + kStep), {});
    }
}
