#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/profile_file.h"
#include "batch/batch_progress_ticker.h"
#include "inventory/fleet_recorder.h"
#include "inventory/fleet_store.h"
#include "inventory/recording_choice.h"
#include "verify/rollout.h"
#include "ui/fleet/rollout_hooks.h"
#include "verify/verify_transport.h"

class BatchUpgradeCommand;
class BatchUpgradeJob;
class MessageBoxService;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class ReachabilityProbe;
class RolloutBar;
class UiHandoff;
class UpgradeDelivery;

// What a rollout talks to devices and time with: the real ones (ICMP echo, the upgrade
// client, the steady clock, UDP verification) unless a test sets its own.
struct RolloutParts {
    std::function<std::shared_ptr<ReachabilityProbe>(MessageBoxService&)> makeProbe;
    std::function<std::shared_ptr<UpgradeDelivery>(MessageBoxService&)> makeDelivery;
    std::shared_ptr<Clock> clock;
    VerifyTransportOpener openVerifyTransport;
    static RolloutParts Real();
};

// Rollout...: the operator chooses the targets (the Fleet window's selected rows, or the
// outdated devices of one product type), the canary, the safety stop, the verification
// deadline and this run's batch pacing (filled from "Batch Upgrade Setting", never saved
// back); Start runs the window's batch engine over them, the canary handed off and verified
// first, and shows each target's line and verdict as they come, with Pause, Continue and
// Stop as the batch progress dialog has them. The run and its verdicts are recorded in the
// fleet database when the verification is over. A window of its own, not modal; closed
// while the verification goes on it goes on unseen, and the dialog goes when it ends.
//
// Controls by object name: selectedTargets, outdatedTargets, rolloutProductType,
// canarySize, maxFailures, verifySeconds, pingCount, maxDownloadNum, downloadInterval,
// targetsNote, startButton, rolloutList, rolloutBar, rolloutStatus, waitBar, stopButton,
// pauseButton, closeButton.
class RolloutDialog final : public QDialog {
    Q_OBJECT
public:
    enum Column { kAddress, kMac, kProductType, kBefore, kExpected, kLine, kVerdict, kNow, kColumns };

    RolloutDialog(std::vector<RolloutCandidate> candidates, RecordingChoice choice,
                  ProfileFile setup, std::shared_ptr<MessageBoxService> messages,
                  RolloutHooks hooks, QWidget* parent = nullptr);
    ~RolloutDialog() override;

    // The targets the choice makes now, in the run's order.
    const std::vector<DeviceInfo>& targets() const { return m_targets; }
    // Starts the rollout; false (the reason in targetsNote or a message) when it cannot.
    bool start();
    bool started() const { return m_rollout != nullptr; }
    // Run and verification over, the run recorded.
    bool finished() const { return m_finished; }
    const Rollout* rollout() const { return m_rollout.get(); }
    // The store's id of the recorded run (0 before).
    std::int64_t recordedRun() const;

    // "Rollout: 29 of 30 upgraded, 1 unchanged", and how a stopped one ended.
    static QString EndText(const Rollout& rollout);

signals:
    // The run and its verdicts are in the fleet database.
    void recorded();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void chooseTargets();
    void showTargets();
    void showNote();
    void showRow(int row);
    void tick();
    void showState();
    void finish();
    std::optional<BatchPacing> pacing() const;

    std::vector<RolloutCandidate> m_candidates;
    RecordingChoice m_choice;
    ProfileFile m_setup;
    std::shared_ptr<MessageBoxService> m_messages;
    RolloutHooks m_hooks;
    std::vector<DeviceInfo> m_targets;
    QStringList m_leftOut;  // the candidates of the choice that are not targets, and why

    std::unique_ptr<BatchUpgradeCommand> m_command;
    std::shared_ptr<BatchRunControl> m_control;
    std::unique_ptr<BatchProgressTicker> m_ticker;
    std::shared_ptr<UiHandoff> m_handoff;
    std::shared_ptr<BatchUpgradeJob> m_job;
    std::unique_ptr<Rollout> m_rollout;
    std::shared_ptr<FleetRecorder> m_recorder;
    std::int64_t m_run = 0;
    bool m_stopPressed = false;
    bool m_runEnded = false;
    bool m_finished = false;

    QRadioButton* m_selected = nullptr;
    QRadioButton* m_outdated = nullptr;
    QComboBox* m_productType = nullptr;
    QSpinBox* m_canary = nullptr;
    QSpinBox* m_maxFailures = nullptr;
    QSpinBox* m_verifySeconds = nullptr;
    QSpinBox* m_pingCount = nullptr;
    QSpinBox* m_maxDownload = nullptr;
    QSpinBox* m_interval = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_startButton = nullptr;
    QTreeWidget* m_list = nullptr;
    RolloutBar* m_bar = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_waitBar = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QTimer* m_timer = nullptr;
};
