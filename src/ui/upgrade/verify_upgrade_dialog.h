#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/clock.h"
#include "batch/batch_hand_off_observer.h"
#include "discovery/device_info.h"
#include "ui/upgrade/upgrade_verification.h"
#include "upgrade/product_type_table.h"
#include "verify/udp_verify_transport.h"

class DeviceTable;
class MessageBoxService;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;
class SaveFileChooser;
struct SingleUpgradeOutcome;

// Action > Verify Upgrade...: the last upgrade run's targets, each with its verdict as it
// arrives from the run's verification (which began at the run's first hand-off). Stop is
// the one way to end it (the targets without a verdict read "stopped"); Close, Escape or the
// close box only close the dialog, and the verification goes on. Opened on a stopped
// verification, it verifies the stopped targets once more. A verdict other than upgraded
// reads in an error colour with the style's icon ("stopped" and "not-verified": warning). Ctrl+C copies the
// selected rows (every row when none is selected); Export... saves every row as CSV.
class VerifyUpgradeDialog : public QDialog {
    Q_OBJECT

public:
    VerifyUpgradeDialog(const std::string& appName, UpgradeVerification& verification,
                        std::shared_ptr<Clock> clock, std::shared_ptr<SaveFileChooser> saveFiles,
                        std::shared_ptr<MessageBoxService> messages, QWidget* parent = nullptr);

    // Tab-separated cells, one row a line.
    QString copyText() const;
    // A heading line and every row, CR LF, as RFC 4180 quotes; fields a spreadsheet would
    // run as a formula neutralised.
    std::string csvText() const;
    void stop();
    // Asks where, then writes csvText() there.
    void exportRows();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void addRow(int row);
    void showRow(int row);
    void showStatus();

    UpgradeVerification& m_verification;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<SaveFileChooser> m_saveFiles;
    std::shared_ptr<MessageBoxService> m_messages;

    QTreeWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QTimer* m_timer = nullptr;
};

class ProfileFile;

// setup.ini's [Verify Upgrade]: the deadline Seconds (300 when missing) and the settle time
// Settle (30 when missing), in seconds, each 1 to 86400.
VerifyOptions ReadVerifyUpgradeOptions(const ProfileFile& setup);

// The Action menu's "Verify Upgrade...", after Restore: each upgrade run of the window
// (Upgrade... or Batch Upgrade) starts the verification of its targets at its first
// hand-off, with the options of ReadVerifyUpgradeOptions(); the item is enabled once the
// window has delivered a configuration and opens the dialog, not modal, on the last run's
// verification (the one already open is raised). While that verification runs it tells
// the window a one-line status; when it ends, a line of counts by verdict.
class VerifyUpgradeItem : public QObject {
    Q_OBJECT

public:
    // endpoints: where verification's requests leave from, as the window's scan settings
    // are when a run starts. The item goes before `before` (at the end when null).
    VerifyUpgradeItem(QMenu* actionMenu, QAction* before, QWidget* window, std::string appName,
                      std::shared_ptr<MessageBoxService> messages,
                      std::function<VerifyEndpoints()> endpoints);
    // The dialog goes first: it shows the verification this item owns.
    ~VerifyUpgradeItem() override { delete m_dialog; }

    // A batch run begins: its hand-offs (ticks of clock) go to a new verification that
    // opens its transport with the run's opener.
    std::shared_ptr<BatchHandOffObserver> beginBatch(const std::vector<DeviceInfo>& devices,
                                                     const ProductTypeTable& productTypes,
                                                     std::shared_ptr<Clock> clock,
                                                     VerifyTransportOpener opener);
    // The batch run has ended: no more targets.
    void endBatch();
    // The single-device upgrade's outcome as the last run, when it reached a device and the
    // run's seams verify (opener).
    void recordSingle(const DeviceTable& table, const SingleUpgradeOutcome& outcome,
                      const VerifyTransportOpener& opener);
    // Enables the item once a configuration was delivered.
    void refresh();
    void open();

    QAction* action() const { return m_action; }
    // "Verifying: 3 of 30 awaited, 120 s left".
    static QString runningText(const UpgradeVerification& verification, std::uint32_t now);
    // "Verification: 29 of 30 upgraded, 1 unchanged": the verdicts that occur, upgraded first.
    static QString endText(const UpgradeVerification& verification);
    // The last run's verification, if any.
    UpgradeVerification* verification() const { return m_verification; }
    // The dialog while it is open, else nullptr.
    VerifyUpgradeDialog* dialog() const {
        return m_dialog && m_dialog->isVisible() ? m_dialog.data() : nullptr;
    }
    // Tests: the clock and transport of later runs (in place of the runs' own), and where
    // Export... asks.
    void setParts(std::function<VerifyUpgradeParts()> parts) { m_parts = std::move(parts); }
    void setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser);

signals:
    // The status while the last run's verification runs; empty when none runs.
    void statusChanged(const QString& text);
    // The last run's verification has ended (or was stopped): its counts.
    void verificationEnded(const QString& line);
    // A target's verdict says it answered with this version (its MAC as discovered).
    void versionVerified(const std::string& mac, const std::string& address,
                         const std::string& version);

private:
    void showStatus();
    void onEnded();
    VerifyUpgradeParts realParts(VerifyTransportOpener opener) const;
    UpgradeVerification& startVerification(VerifyTransportOpener opener);

    QWidget* m_window;
    std::string m_appName;
    std::shared_ptr<MessageBoxService> m_messages;
    std::function<VerifyEndpoints()> m_endpoints;
    std::shared_ptr<Clock> m_clock;
    std::function<VerifyUpgradeParts()> m_parts;
    std::shared_ptr<SaveFileChooser> m_saveFiles;
    UpgradeVerification* m_verification = nullptr;  // a child of this item
    bool m_delivered = false;
    QAction* m_action = nullptr;
    QPointer<VerifyUpgradeDialog> m_dialog;
    QTimer* m_statusTimer = nullptr;
};
