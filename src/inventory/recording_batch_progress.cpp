/*
 * Hands each batch result first to the fleet recorder and then to the next sink. The constructor
 * indexes the discovered devices by IP address, and appendResult uses that index to add the MAC
 * and the earlier version to what is recorded.
 */
#include "inventory/recording_batch_progress.h"

#include "app/address.h"
#include "batch/batch_settings.h"
#include "batch/batch_target_result.h"

RecordingBatchProgress::RecordingBatchProgress(std::shared_ptr<BatchProgressSink> next,
                                               std::shared_ptr<FleetRecorder> recorder,
                                               std::int64_t run,
                                               const std::vector<DeviceInfo>& devices)
    : m_next(std::move(next)), m_recorder(std::move(recorder)), m_run(run) {
    // emplace keeps the first device when two share an address.
    for (const DeviceInfo& device : devices)
        m_byAddress.emplace(FieldText(device.ip_address), device);
}

void RecordingBatchProgress::appendResult(const BatchTargetResult& result) {
    RunTarget target;
    target.address = result.address;
    target.line = result.line();
    target.status = result.status();
    // A result whose address was not discovered is still recorded, with key and versionBefore left
    // as RunTarget sets them.
    if (const auto found = m_byAddress.find(result.address); found != m_byAddress.end()) {
        target.key = FieldText(found->second.mac_address);
        target.versionBefore = FieldText(found->second.sw_version);
    }
    // Only the target is moved from; the next sink still gets the whole result.
    m_recorder->target(m_run, std::move(target));
    m_next->appendResult(result);
}

std::string BatchSettingsWords(const BatchSettings& s) {
    return "start=" + NumberToAddress(s.startIp) + " end=" + NumberToAddress(s.endIp) +
           " ping_count=" + std::to_string(s.pingCount) +
           " ping_timeout=" + std::to_string(s.pingTimeOut) +
           " max_download=" + std::to_string(s.maxDownloadNum) +
           " wait_time=" + std::to_string(s.waitTime);
}
