#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/device_info.h"
#include "discovery/scan_settings.h"
#include "inventory/fleet_recorder.h"
#include "inventory/recording_choice.h"

class QObject;
class QTimer;
class UiHandoff;

// The window's fleet memory: one recorder, opened when the window opens, that takes every
// device a Scan lists and the window's runs; its writes happen on the recorder's thread.
// A database that is refused or a write that fails gives one pane line, once, on the UI
// thread, shown when there is first something to record (a Scan empties the pane), and
// never stops a scan or a run. UI thread only.
class WindowRecording {
public:
    using PaneLine = std::function<void(const std::string& line)>;

    // window: where the lines are handed to; paneLine appends one to the message pane.
    WindowRecording(QObject* window, PaneLine paneLine, RecordingChoice choice = {});
    // Writes what is queued; the recorder's thread ends.
    ~WindowRecording();
    WindowRecording(const WindowRecording&) = delete;
    WindowRecording& operator=(const WindowRecording&) = delete;

    // A Scan begins (the previous one's run ends): its devices belong to a scan run.
    void scanStarted(const ScanSettings& settings);
    // A device the Scan lists; written with the others that arrive within a moment.
    void deviceListed(const DeviceInfo& device);

    // The runs of Upgrade..., Batch Upgrade, Verify Upgrade and Restore.
    std::int64_t beginRun(RunStart run);
    void target(std::int64_t run, RunTarget target);
    void endRun(std::int64_t run);
    // Devices as verification saw them (their new version): one sighting of the run, which
    // says nothing of the devices not in it.
    void verifiedDevices(std::int64_t run, std::vector<DeviceInfo> devices);

    // The devices waiting for their sighting, written now; then waits until the recorder
    // has written everything (tests).
    void flush();
    FleetRecorder& recorder() { return *m_recorder; }
    // For a worker that may outlive the window (a batch run let go).
    const std::shared_ptr<FleetRecorder>& sharedRecorder() const { return m_recorder; }

private:
    void writeListed();
    void warnOnce(const std::string& line);

    PaneLine m_paneLine;
    std::shared_ptr<UiHandoff> m_handoff;
    std::shared_ptr<FleetRecorder> m_recorder;
    std::string m_openMessage;  // why nothing is recorded, shown when recording starts
    bool m_warned = false;
    std::int64_t m_scanRun = 0;
    std::vector<DeviceInfo> m_listed;
    std::unique_ptr<QTimer> m_listedTimer;
};
