#pragma once

#include <QDialog>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/worker_thread.h"
#include "upgrade/udp_verify_transport.h"
#include "upgrade/upgrade_run_record.h"
#include "upgrade/verification_table.h"
#include "upgrade/verify_target.h"

class DeviceTable;
class MessageBoxService;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;
class SaveFileChooser;
class UiHandoff;
struct SingleUpgradeOutcome;

// What a verification of the window talks to devices and time with.
struct VerifyUpgradeParts {
    // The clock the targets' hand-off ticks are of.
    std::shared_ptr<Clock> clock;
    // Opens the transport on the worker; nullptr with the reason when it cannot.
    std::function<std::shared_ptr<VerifyTransport>(std::string& failure)> openTransport;
    VerifyOptions options;
};

// Action > Verify Upgrade...: the last upgrade run's targets, each with its verdict as it
// arrives. The verification runs on a worker and reaches the dialog through its hand-off;
// Stop ends it (the targets without a verdict read "stopped"); Close or Escape stops it and
// lets it go at once. Ctrl+C copies the selected rows (every row when none is selected);
// Export... saves every row as CSV.
class VerifyUpgradeDialog : public QDialog {
    Q_OBJECT

public:
    VerifyUpgradeDialog(const std::string& appName, std::vector<VerifyTarget> targets,
                        VerifyUpgradeParts parts, std::shared_ptr<SaveFileChooser> saveFiles,
                        std::shared_ptr<MessageBoxService> messages, QWidget* parent = nullptr);
    ~VerifyUpgradeDialog() override;

    // Tab-separated cells, one row a line.
    QString copyText() const;
    // A heading line and every row, CR LF, as RFC 4180 quotes; fields a spreadsheet would
    // run as a formula neutralised.
    std::string csvText() const;
    void stop();
    bool running() const;
    // Asks where, then writes csvText() there.
    void exportRows();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void start();
    void showObserved(std::size_t row, const VerifyObservation& observation);
    void showDecided(std::size_t row, const VerifyResult& result);
    void showEnd(const std::string& failure);
    void showTimeLeft();

    std::vector<VerifyTarget> m_targets;
    VerifyUpgradeParts m_parts;
    std::shared_ptr<SaveFileChooser> m_saveFiles;
    std::shared_ptr<MessageBoxService> m_messages;
    // When each target's deadline falls, on the parts' clock; decided ones are cleared.
    std::vector<std::uint32_t> m_deadlineTicks;
    std::vector<bool> m_decided;
    std::size_t m_decidedCount = 0;
    std::size_t m_upgradedCount = 0;
    bool m_ended = false;

    QTreeWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QTimer* m_timer = nullptr;
    std::shared_ptr<UiHandoff> m_handoff;
    WorkerThread m_worker;
};

// The Action menu's "Verify Upgrade...", after Restore: enabled once the
// window has delivered a configuration (Upgrade... or Batch Upgrade), it opens the dialog
// modally on the last run's targets, with the deadline of setup.ini's [Verify Upgrade]
// Seconds (300 when missing).
class VerifyUpgradeItem : public QObject {
    Q_OBJECT

public:
    // endpoints: where verification's requests leave from, as the window's scan settings
    // are when the dialog opens. The item goes before `before` (at the end when null).
    VerifyUpgradeItem(QMenu* actionMenu, QAction* before, QWidget* window, std::string appName,
                      std::shared_ptr<MessageBoxService> messages,
                      std::function<VerifyEndpoints()> endpoints);

    // The runs of the window's batch upgrades record into this.
    const std::shared_ptr<UpgradeRunRecord>& record() const { return m_record; }
    // The single-device upgrade's outcome as the last run, when it reached a device.
    void recordSingle(const DeviceTable& table, const SingleUpgradeOutcome& outcome);
    // Enables the item once a configuration was delivered.
    void refresh();
    void open();

    QAction* action() const { return m_action; }
    // The dialog while it is open, else nullptr.
    VerifyUpgradeDialog* dialog() const { return m_dialog; }
    // Tests: the clock and transport of later dialogs, and where Export... asks.
    void setParts(std::function<VerifyUpgradeParts()> parts) { m_parts = std::move(parts); }
    void setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser);
    std::shared_ptr<Clock> clock() const { return m_clock; }

private:
    VerifyUpgradeParts realParts() const;

    QWidget* m_window;
    std::string m_appName;
    std::shared_ptr<MessageBoxService> m_messages;
    std::function<VerifyEndpoints()> m_endpoints;
    std::shared_ptr<UpgradeRunRecord> m_record = std::make_shared<UpgradeRunRecord>();
    std::shared_ptr<Clock> m_clock;
    std::function<VerifyUpgradeParts()> m_parts;
    std::shared_ptr<SaveFileChooser> m_saveFiles;
    QAction* m_action = nullptr;
    VerifyUpgradeDialog* m_dialog = nullptr;
};
