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

void DiscoveryRun::requestSweep() {
    m_sweepRequest.raise();
}

bool DiscoveryRun::takeSweepRequest() {
    return m_sweepRequest.take();
}
