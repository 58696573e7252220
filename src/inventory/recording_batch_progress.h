#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/batch_progress_sink.h"
#include "batch/batch_settings.h"
#include "discovery/device_info.h"
#include "inventory/fleet_recorder.h"

// A batch run's results on their way to the progress list, each also a target of the run
// in the fleet store: its line, status, and the device's MAC and version as discovered.
// Called on the batch worker; the recorder is shared so that a run let go may outlive its
// window.
class RecordingBatchProgress final : public BatchProgressSink {
public:
    RecordingBatchProgress(std::shared_ptr<BatchProgressSink> next,
                           std::shared_ptr<FleetRecorder> recorder, std::int64_t run,
                           const std::vector<DeviceInfo>& devices);

    void appendResult(const BatchTargetResult& result) override;
    void abandon() override { m_next->abandon(); }
    void warn(const std::string& line) override { m_next->warn(line); }

private:
    std::shared_ptr<BatchProgressSink> m_next;
    std::shared_ptr<FleetRecorder> m_recorder;
    std::int64_t m_run;
    std::unordered_map<std::string, DeviceInfo> m_byAddress;
};

// The batch values a run was started with, as "key=value" words.
std::string BatchSettingsWords(const BatchSettings& settings);
