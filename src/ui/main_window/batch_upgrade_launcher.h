#pragma once

#include <functional>
#include <memory>

#include "app/clock.h"
#include "batch/batch_hand_off_observer.h"
#include "batch/batch_upgrade_command.h"
#include "upgrade/product_type_table.h"
#include "verify/verify_transport.h"

class BatchProgressDialog;
class MainDialog;
class MessageBoxService;
class ReachabilityProbe;
class UpgradeDelivery;

// What a batch run talks to devices and time with: the real ones (ICMP echo, the upgrade
// client, the steady clock) unless a test sets its own. The probe and the delivery are
// made per run with that run's message boxes.
struct BatchUpgradeParts {
    std::function<std::shared_ptr<ReachabilityProbe>(MessageBoxService&)> makeProbe;
    std::function<std::shared_ptr<UpgradeDelivery>(MessageBoxService&)> makeDelivery;
    std::shared_ptr<Clock> clock;
    // How the run's hand-offs are verified; none (parts of a test): they are not.
    VerifyTransportOpener openVerifyTransport = {};
};

// The main window's Batch Upgrade command: the checks and the configuration path list
// (BatchUpgradeCommand), the worker, and the progress dialog shown modally while it runs.
// When the dialog closes the worker is told to stop and let go if it still runs; it owns
// its job until it has ended. A second command stops a worker still running at once;
// abandon() (exit) does the same without starting anything.
class BatchUpgradeLauncher {
public:
    BatchUpgradeLauncher(MainDialog& window, std::shared_ptr<MessageBoxService> messageBoxes);

    void run();
    void abandon();

    bool running() const { return m_command->running(); }
    // The progress dialog while it is open, else nullptr.
    BatchProgressDialog* dialog() const { return m_dialog; }

    void setParts(BatchUpgradeParts parts);
    static BatchUpgradeParts RealParts();
    // Who follows each run's hand-offs where the parts verify: begin is called on the UI
    // thread as a run starts (with the run's devices, product types, clock and the parts'
    // transport opener), end once its dialog has closed. Where a run is followed, its
    // dialog offers Verify Upgrade... once verifiable says so; open then shows the run's
    // verification, after end.
    struct Follower {
        std::function<std::shared_ptr<BatchHandOffObserver>(
            const std::vector<DeviceInfo>&, const ProductTypeTable&, std::shared_ptr<Clock>,
            VerifyTransportOpener)>
            begin;
        std::function<void()> end;
        std::function<bool()> verifiable = {};
        std::function<void()> open = {};
    };
    void setFollower(Follower follower) { m_follower = std::move(follower); }

private:
    MainDialog& m_window;
    std::shared_ptr<MessageBoxService> m_messageBoxes;
    BatchUpgradeParts m_parts;
    std::unique_ptr<BatchUpgradeCommand> m_command;
    BatchProgressDialog* m_dialog = nullptr;
    Follower m_follower;
};
