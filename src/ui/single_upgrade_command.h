#pragma once

#include <functional>
#include <memory>

#include "app/worker_thread.h"
#include "upgrade/delivery_control.h"
#include "upgrade/single_device_upgrade.h"
#include "verify/verify_transport.h"

class Clock;
class DeviceTable;
class MessageBoxService;
class QWidget;
class ReachabilityProbe;
class UiHandoff;
class UpgradeDelivery;

// The probe, delivery and clock of one run; built on the run's thread for each run.
struct SingleUpgradeSeams {
    std::shared_ptr<ReachabilityProbe> probe;
    std::shared_ptr<UpgradeDelivery> delivery;
    std::shared_ptr<Clock> clock;
    // How the hand-off is verified; none (seams of a test): it is not.
    VerifyTransportOpener openVerifyTransport = {};
};
// boxes: the run's message boxes (handed to the UI thread); control: the run's stop.
using SingleUpgradeSeamFactory =
    std::function<SingleUpgradeSeams(MessageBoxService& boxes, const DeliveryControl& control)>;

// The Upgrade command of a window: runs the single-device upgrade on a worker thread
// while the calling window is disabled and shows a busy cursor, so that the window keeps
// painting. The run's message boxes and the window's last step are handed to the UI
// thread, in the procedure's order. The run works on a copy of the DeviceTable taken when
// the command starts (the window is disabled meanwhile, and records arriving later cannot
// be the chosen row). The UI thread only; one run at a time per window.
class SingleUpgradeCommand {
public:
    // caller: the window that is disabled during a run and owns this command.
    SingleUpgradeCommand(QWidget* caller, std::shared_ptr<MessageBoxService> messageBoxes);
    // Lets a run that is still out go, as abandon() does.
    ~SingleUpgradeCommand();
    SingleUpgradeCommand(const SingleUpgradeCommand&) = delete;
    SingleUpgradeCommand& operator=(const SingleUpgradeCommand&) = delete;

    // Starts a run. afterResult (main window's last step) and finished run on the UI thread;
    // neither runs once the command was abandoned. Does nothing while a run is out.
    void start(const DeviceTable& table, SingleUpgradeRequest request,
               std::function<void()> afterResult = {},
               std::function<void(const SingleUpgradeOutcome&)> finished = {});
    bool running() const { return m_running; }
    // The verification opener of the last run's seams (none before any run).
    const VerifyTransportOpener& lastVerifyOpener() const { return m_lastVerifyOpener; }

    // At exit: drops the run's hand-offs (a box it waits in answers at once), ends its
    // network waits and lets it go without waiting; the window is left as it is.
    void abandon();

    // The real probe, delivery and clock; tests give their own.
    void setSeamFactory(SingleUpgradeSeamFactory factory) { m_seams = std::move(factory); }
    const SingleUpgradeSeamFactory& seamFactory() const { return m_seams; }
    static SingleUpgradeSeamFactory RealSeams();

private:
    void runEnded();

    QWidget* m_caller;
    std::shared_ptr<MessageBoxService> m_messageBoxes;
    SingleUpgradeSeamFactory m_seams;
    std::shared_ptr<UiHandoff> m_handoff;
    WorkerThread m_worker;
    bool m_running = false;
    VerifyTransportOpener m_lastVerifyOpener;
};
