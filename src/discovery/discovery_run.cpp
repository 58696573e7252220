#include "discovery/discovery_run.h"

#include <utility>

DiscoveryRun::DiscoveryRun(ScanSettings settings, std::vector<std::string> localInterfaces,
                           std::shared_ptr<DiscoverySink> sink,
                           std::shared_ptr<MessageBoxService> messageBoxes,
                           std::shared_ptr<ScanProgress> progress)
    : m_settings(std::move(settings)),
      m_localInterfaces(std::move(localInterfaces)),
      m_sink(std::move(sink)),
      m_messageBoxes(std::move(messageBoxes)),
      m_progress(std::move(progress)) {}

void DiscoveryRun::requestStop() {
    m_listening = false;
    m_sink->abandon();
    m_wake.raise();
}

void DiscoveryRun::markEnded(int result) {
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_result = result;
    }
    m_endedChanged.notify_all();
}

bool DiscoveryRun::ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

int DiscoveryRun::result() const {
    std::lock_guard lock(m_mutex);
    return m_result;
}

bool DiscoveryRun::waitEnded(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_endedChanged.wait_for(lock, limit, [this] { return m_ended; });
}

void DiscoveryRun::waitEnded() const {
    std::unique_lock lock(m_mutex);
    m_endedChanged.wait(lock, [this] { return m_ended; });
}
