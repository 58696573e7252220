#include "ui/main_window/batch_upgrade_launcher.h"

#include "app/profile_file.h"
#include "batch/batch_upgrade_job.h"
#include "inventory/recording_batch_progress.h"
#include "inventory/run_origin.h"
#include "ui/batch/batch_progress_dialog.h"
#include "ui/main_window/main_dialog.h"
#include "ui/main_window/window_recording.h"
#include "ui/platform/qt_message_box_service.h"
#include "ui/main_window/ui_batch_progress.h"
#include "ui/platform/ui_handoff.h"
#include "upgrade/client_upgrade_delivery.h"
#include "upgrade/ping_reachability_probe.h"
#include "upgrade/product_type_table.h"
#include "verify/udp_verify_transport.h"

BatchUpgradeLauncher::BatchUpgradeLauncher(MainDialog& window,
                                           std::shared_ptr<MessageBoxService> messageBoxes)
    : m_window(window), m_messageBoxes(std::move(messageBoxes)) {
    setParts(RealParts());
}

BatchUpgradeParts BatchUpgradeLauncher::RealParts() {
    BatchUpgradeParts parts;
    parts.makeProbe = [](MessageBoxService& boxes) {
        return std::make_shared<PingReachabilityProbe>(boxes);
    };
    parts.makeDelivery = [](MessageBoxService& boxes) {
        return std::make_shared<ClientUpgradeDelivery>(boxes);
    };
    parts.clock = std::make_shared<SteadyClock>();
    parts.openVerifyTransport = UdpVerifyTransport::Opener();
    return parts;
}

void BatchUpgradeLauncher::setParts(BatchUpgradeParts parts) {
    // A worker still running keeps the command (and so the clock) it was started with.
    if (m_command) m_command->abandon();
    m_parts = std::move(parts);
    m_command = std::make_unique<BatchUpgradeCommand>(m_parts.clock);
}

void BatchUpgradeLauncher::run() {
    const BatchSettings& range = m_window.batchSettings();
    const std::vector<DeviceInfo> devices = m_window.deviceTable().snapshot();
    // The list is written to and the run reads from the same files.
    const RunPaths paths = RunPaths::Resolve();
    const BatchJobFiles files = BatchJobFiles::Of(paths);
    if (!m_command->prepare(range.startIp, range.endIp, devices, *m_messageBoxes,
                            ProductTypeTable(files.settings), files.configPathList))
        return;

    auto control = std::make_shared<BatchRunControl>();
    // Followed only where the parts verify, as the hand-offs below are.
    const bool followed = m_follower.begin && m_parts.openVerifyTransport;
    std::function<bool()> verifiable;
    if (followed && m_follower.verifiable && m_follower.open) verifiable = m_follower.verifiable;
    BatchProgressDialog dialog(control, m_window.appName(), &m_window, verifiable);
    // The run's one hand-off: lines, table reads and boxes all go through the dialog, and
    // all are dropped once it is gone.
    auto handoff = std::make_shared<UiHandoff>(&dialog);
    BatchServices services;
    services.messageBoxes = std::make_shared<HandedOffMessageBoxService>(m_messageBoxes, handoff);
    services.probe = m_parts.makeProbe(*services.messageBoxes);
    services.delivery = m_parts.makeDelivery(*services.messageBoxes);
    services.clock = m_parts.clock;
    services.devices = std::make_shared<UiBatchDeviceSource>(&m_window, handoff);
    WindowRecording& recording = m_window.recording();
    RunStart started = LocalRunStart(RunKind::Batch);
    started.batchSettings = BatchSettingsWords(range);
    const std::int64_t recorded = recording.beginRun(std::move(started));
    services.progress = std::make_shared<RecordingBatchProgress>(
        std::make_shared<UiBatchProgressSink>(&dialog, handoff), recording.sharedRecorder(),
        recorded, devices);
    if (followed)
        services.handOffs = m_follower.begin(devices, ProductTypeTable(files.settings),
                                             m_parts.clock, m_parts.openVerifyTransport);
    std::shared_ptr<BatchUpgradeJob> job = m_command->start(std::move(services), control, files);

    m_dialog = &dialog;
    const int result = dialog.exec();
    m_dialog = nullptr;
    // Closed after Stop while the worker is still inside a probe, a hand-off or a wait:
    // it is let go, and ends at its next check without showing anything more.
    job->requestStop();
    recording.endRun(recorded);
    if (m_follower.end) m_follower.end();
    if (result == BatchProgressDialog::kVerifyResult && verifiable) m_follower.open();
}

void BatchUpgradeLauncher::abandon() {
    m_command->abandon();
}
