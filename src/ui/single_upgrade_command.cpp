#include "ui/upgrade/single_upgrade_command.h"

#include <QWidget>

#include <filesystem>

#include "app/clock.h"
#include "app/message_box_service.h"
#include "app/paths.h"
#include "app/profile_file.h"
#include "discovery/device_table.h"
#include "ui/platform/qt_message_box_service.h"
#include "ui/platform/ui_handoff.h"
#include "upgrade/client_upgrade_delivery.h"
#include "upgrade/ping_reachability_probe.h"
#include "verify/udp_verify_transport.h"

namespace {

// One run's shared state: the worker owns it as long as it runs, also after the window
// that started it is gone.
class SingleUpgradeRun final : public WorkerRun {
public:
    SingleUpgradeRun(std::shared_ptr<UiHandoff> handoff)
        : handoff(std::move(handoff)), stop(std::make_shared<WakeSignal>()) {}

    std::shared_ptr<UiHandoff> handoff;
    std::shared_ptr<WakeSignal> stop;

protected:
    void onStopRequested() override {
        handoff->abandon();
        stop->raise();
    }
};

}  // namespace

SingleUpgradeCommand::SingleUpgradeCommand(QWidget* caller,
                                           std::shared_ptr<MessageBoxService> messageBoxes)
    : m_caller(caller), m_messageBoxes(std::move(messageBoxes)), m_seams(RealSeams()) {}

SingleUpgradeCommand::~SingleUpgradeCommand() {
    abandon();
}

SingleUpgradeSeamFactory SingleUpgradeCommand::RealSeams() {
    return [](MessageBoxService& boxes, const DeliveryControl& control) {
        return SingleUpgradeSeams{std::make_shared<PingReachabilityProbe>(boxes),
                                  std::make_shared<ClientUpgradeDelivery>(boxes, control),
                                  std::make_shared<SteadyClock>(), UdpVerifyTransport::Opener()};
    };
}

void SingleUpgradeCommand::start(const DeviceTable& table, SingleUpgradeRequest request,
                                 std::function<void()> afterResult,
                                 std::function<void(const SingleUpgradeOutcome&)> finished) {
    if (m_running) return;
    m_running = true;
    m_caller->setEnabled(false);
    m_caller->setCursor(Qt::WaitCursor);

    m_handoff = std::make_shared<UiHandoff>(m_caller);
    auto run = std::make_shared<SingleUpgradeRun>(m_handoff);
    auto records = std::make_shared<std::vector<DeviceInfo>>(table.snapshot());
    auto boxes = std::make_shared<HandedOffMessageBoxService>(m_messageBoxes, m_handoff);
    SingleUpgradeSeamFactory seams = m_seams;
    // Where the window started, whatever the process does meanwhile.
    const RunPaths paths = RunPaths::Resolve();
    const std::string setupIni = std::filesystem::absolute(paths.setupIni).string();
    const std::string logPath = paths.workingFile("single.txt");
    m_worker.start(
        run, [this, run, records, boxes, seams, setupIni, logPath, request = std::move(request),
              afterResult = std::move(afterResult), finished = std::move(finished)]() {
            DeviceTable copy;
            for (DeviceInfo record : *records) copy.add(record);
            DeliveryControl control;
            control.stop = run->stop;
            const SingleUpgradeSeams parts = seams(*boxes, control);
            SingleDeviceUpgrade upgrade(copy, *parts.probe, *parts.delivery, *parts.clock, *boxes,
                                        ProductTypeTable(ProfileFile(setupIni)), logPath);
            const SingleUpgradeOutcome outcome = upgrade.run(request, [&] {
                if (afterResult) run->handoff->run(afterResult);
            });
            // Only the UI thread touches the command; a dropped step means it is gone.
            run->handoff->post([this, outcome, finished, opener = parts.openVerifyTransport] {
                runEnded();
                m_lastVerifyOpener = opener;
                if (finished) finished(outcome);
            });
            return 0;
        });
}

void SingleUpgradeCommand::runEnded() {
    // The body has returned by now but may not have marked its end yet.
    m_worker.stop(std::chrono::seconds(1));
    m_running = false;
    m_caller->unsetCursor();
    m_caller->setEnabled(true);
}

void SingleUpgradeCommand::abandon() {
    if (m_handoff) m_handoff->abandon();
    m_worker.abandon();
}
