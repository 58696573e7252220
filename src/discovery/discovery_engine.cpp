#include "discovery/discovery_engine.h"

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
    joinOrWait();

    if (settings.unicast == 1 && settings.LOCALIP_INTERFACE.empty()) {
        messageBoxes->show(kUnicastInterfaceMissing);
        return false;
    }

    m_progress->reset();
    // The listening flag is set here rather than by the thread, so that a stop() right
    // after start() cannot be overtaken by the thread setting it again.
    auto run = std::make_shared<DiscoveryRun>(settings, std::move(localInterfaces), std::move(sink),
                                              std::move(messageBoxes), m_progress);
    m_run = run;
    m_thread = std::thread([run] { run->markEnded(Udp_Listen(*run)); });
    return true;
}

bool DiscoveryEngine::stop(std::chrono::milliseconds limit) {
    if (!m_run) return true;
    m_run->requestStop();
    if (!m_run->waitEnded(limit)) return false;
    if (m_thread.joinable()) m_thread.join();
    return true;
}

void DiscoveryEngine::abandon() {
    if (m_run) m_run->requestStop();
    if (m_thread.joinable()) m_thread.detach();
}

void DiscoveryEngine::joinOrWait() {
    if (!m_run) return;
    m_run->waitEnded();
    if (m_thread.joinable()) m_thread.join();
}

bool DiscoveryEngine::running() const {
    return m_run && !m_run->ended();
}

std::optional<int> DiscoveryEngine::lastResult() const {
    if (!m_run || !m_run->ended()) return std::nullopt;
    return m_run->result();
}
