#include "discovery/discovery_run.h"

#include <utility>

DiscoveryRun::DiscoveryRun(ScanSettings settings, std::vector<std::string> localInterfaces,
                           std::shared_ptr<DiscoverySink> sink,
                           std::shared_ptr<MessageBoxService> messageBoxes,
                           std::shared_ptr<ScanProgress> progress, SweepOptions sweepOptions)
    : m_settings(std::move(settings)),
      m_localInterfaces(std::move(localInterfaces)),
      m_sink(std::move(sink)),
      m_messageBoxes(std::move(messageBoxes)),
      m_progress(std::move(progress)),
      m_sweepOptions(std::move(sweepOptions)) {}

void DiscoveryRun::onStopRequested() {
    m_sink->abandon();
}

// The request and what it asks for change together, under the lock.
void DiscoveryRun::requestSweep() {
    std::lock_guard lock(m_askMutex);
    m_wholeSweepAsked = true;
    m_ask.reset();
    m_sweepRequest.raise();
}

void DiscoveryRun::requestAsk(std::vector<std::uint32_t> addresses) {
    std::lock_guard lock(m_askMutex);
    if (!m_wholeSweepAsked) m_ask = std::move(addresses);
    m_sweepRequest.raise();
}

bool DiscoveryRun::takeSweepRequest(std::optional<std::vector<std::uint32_t>>* only) {
    std::lock_guard lock(m_askMutex);
    if (!m_sweepRequest.take()) return false;
    if (only) *only = std::move(m_ask);
    m_ask.reset();
    m_wholeSweepAsked = false;
    return true;
}
