#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_settings.h"
#include "discovery/arrival_queue.h"
#include "discovery/device_info.h"
#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "discovery/scan_settings.h"
#include "upgrade/single_device_upgrade.h"
#include "ui/discovery/interface_lister.h"
#include "ui/main_window/arrival_feed.h"
#include "ui/main_window/device_list_sorter.h"

class DeviceListCtrl;
class MessageBoxService;
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class RestoreCommand;
class SaveFileChooser;
class BatchUpgradeLauncher;
class ScanningDialog;
class SingleUpgradeCommand;
class UiHandoff;
class VerifyUpgradeItem;
class WindowRecording;
class WebPageLauncher;

// The only top-level window: the device list and the message pane, and the entry
// point of every command. Opening (the constructor) builds the local interface
// list, loads the scan settings and the batch values (writing the batch defaults).
class MainDialog : public QDialog {
    Q_OBJECT

public:
    using InterfaceLister = ::InterfaceLister;

    MainDialog(std::string appName, std::shared_ptr<MessageBoxService> messageBoxes,
               std::shared_ptr<WebPageLauncher> webPages,
               InterfaceLister interfaces = SystemInterfaces(), QWidget* parent = nullptr);
    ~MainDialog() override;

    // The add-device operation and the pane append, shown at once; UI thread only.
    void addDevice(DeviceInfo device);
    void appendPaneLine(const std::string& line, bool selectLine);
    // The same as a discovery run delivers them (through its sink): the record joins the
    // DeviceTable at once, the row, the Total count and the pane line are shown with the
    // next batch, at most ArrivalBatch::kPeriodMs later.
    void queueDevice(DeviceInfo device);
    void queuePaneLine(const std::string& line, bool selectLine);
    // Shows what waits now.
    void flushArrivals();
    // Takes everything a run's sink has queued, in arrival order, as queuePaneLine() and
    // queueDevice() would one by one; called through the run's hand-off.
    void takeArrivals(const std::shared_ptr<ArrivalQueue>& arrivals);

    // Commands.
    void scan();
    void clear();
    void detail();
    void webUi();
    // Upgrade...: the single-device upgrade of the row at the selection mark, on a worker
    // while the window is disabled; returns at once.
    void upgrade();
    void scanSetting();
    void productTypeSetting();
    // The Batch Upgrade Setting dialog; its values replace the batch values when confirmed.
    void batchUpgradeSetting();
    void about();
    // Factory reset of the row at the selection mark (RestoreCommand).
    void restore();
    // The batch run over the discovered devices or the batch range (BatchUpgradeLauncher).
    void batchUpgrade();
    // Asks "Are you sure you want to exit?"; on Yes lets the workers go and closes.
    void confirmExit();
    // Saves the listed devices, in the list's order, as CSV (ExportListCommand).
    void exportList();
    // Where Export List asks for its file; the platform's file dialog unless replaced.
    void setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser);
    // The records of the listed rows, in display order (found through the No. column).
    std::vector<DeviceInfo> listedDevices() const;
    // The rows of that device (by MAC, by address where the MAC is not known) show the
    // version verification saw it answer with; the DeviceTable keeps the reply as it came.
    void showVerifiedVersion(const std::string& mac, const std::string& address,
                             const std::string& version);

    // The action items (Detail, WebUI, Upgrade, Restore and the Restore button) as a group.
    void setActionItemsEnabled(bool enabled);

    // The record of the row at the selection mark, found through the No. column;
    // shows "Please Selection Correct." when there is no mark.
    std::optional<DeviceInfo> selectedDevice();

    DeviceListCtrl* deviceList() const { return m_deviceList; }
    const std::string& appName() const { return m_appName; }
    const DeviceTable& deviceTable() const { return m_deviceTable; }
    const BatchSettings& batchSettings() const { return m_batchSettings; }
    // The fleet database's recorder of this window (Scan, and every run's targets).
    WindowRecording& recording() const { return *m_recording; }

    // ---- Test-only accessors: for the tests, the benchmarks and the screenshot tool;
    // nothing in the program calls them. ----
    bool actionItemsEnabled() const { return m_actionItemsEnabled; }
    const ScanSettings& scanSettings() const { return m_scanSettings; }
    const std::vector<std::string>& localInterfaces() const { return m_localInterfaces; }
    DiscoveryEngine& discovery() { return m_discovery; }
    // The progress dialog of a unicast scan while it is open, else nullptr.
    ScanningDialog* scanningDialog() const { return m_scanningDialog; }
    RestoreCommand& restoreCommand() const { return *m_restoreCommand; }
    BatchUpgradeLauncher& batchUpgradeLauncher() const { return *m_batchUpgrade; }
    QMenu* contextMenu() const { return m_contextMenu; }
    // The Upgrade command (also the detail dialog's seams come from it).
    SingleUpgradeCommand& upgradeCommand() const { return *m_upgradeCommand; }
    // A window that stops taking arrivals (its runs fill their queues and wait) until
    // released; releasing takes what waits.
    void holdArrivals(bool hold);
    bool arrivalsHeld() const { return m_arrivalFeed.held(); }
    // The arrival queue of the last Scan's run, else nullptr.
    const std::shared_ptr<ArrivalQueue>& scanArrivals() const { return m_scanArrivals; }
    VerifyUpgradeItem& verifyUpgradeItem() const { return *m_verifyUpgrade; }
    // ---- End of the test-only accessors. ----

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape never closes the window.
    void reject() override {}

private:
    void buildControls();
    void buildMenus();
    void buildShortcuts();
    void loadScanSettings();
    void searchDevices();
    void onRowClicked(int row);
    void onRowRightClicked(int row, const QPoint& globalPos);
    void onListFocusLost();
    void emptyListAndPane();
    void refreshActionItems();
    void showArrivals(ArrivalBatch::Taken batch);
    void buildExportListItem();
    void fixWindowSize();
    void recordUpgrade(const SingleUpgradeOutcome& outcome);
    void recordVerification();

    std::string m_appName;
    std::shared_ptr<MessageBoxService> m_messageBoxes;
    std::shared_ptr<WebPageLauncher> m_webPages;

    DeviceTable m_deviceTable;
    ScanSettings m_scanSettings;
    BatchSettings m_batchSettings;
    InterfaceLister m_interfaces;
    std::vector<std::string> m_localInterfaces;
    DiscoveryEngine m_discovery;
    std::shared_ptr<UiHandoff> m_scanHandoff;
    std::unique_ptr<SingleUpgradeCommand> m_upgradeCommand;
    ScanningDialog* m_scanningDialog = nullptr;
    bool m_exiting = false;

    // What the last Enter in the search box searched for; Scan shows it in the box again.
    QString m_searchText;
    bool m_actionItemsEnabled = false;
    DeviceListSorter m_sorter;

    QMenuBar* m_menuBar = nullptr;
    QAction* m_detailAction = nullptr;
    QAction* m_webUiAction = nullptr;
    QAction* m_upgradeAction = nullptr;
    QAction* m_restoreAction = nullptr;
    QAction* m_scanSettingAction = nullptr;
    QAction* m_productTypeSettingAction = nullptr;
    QAction* m_batchUpgradeSettingAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QMenu* m_contextMenu = nullptr;
    QAction* m_popupDetail = nullptr;
    QAction* m_popupWebUi = nullptr;
    QAction* m_popupUpgrade = nullptr;
    QAction* m_popupRestore = nullptr;

    QLineEdit* m_searchEdit = nullptr;
    QLabel* m_totalCount = nullptr;
    DeviceListCtrl* m_deviceList = nullptr;
    QListWidget* m_messagePane = nullptr;
    QPushButton* m_exitButton = nullptr;
    QPushButton* m_scanButton = nullptr;
    QPushButton* m_batchUpgradeButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_restoreButton = nullptr;
    ArrivalFeed m_arrivalFeed;
    std::shared_ptr<ArrivalQueue> m_scanArrivals;
    QAction* m_exportListAction = nullptr;
    std::shared_ptr<SaveFileChooser> m_saveFiles;
    std::unique_ptr<RestoreCommand> m_restoreCommand;
    std::unique_ptr<BatchUpgradeLauncher> m_batchUpgrade;
    VerifyUpgradeItem* m_verifyUpgrade = nullptr;  // a child of the window
    QLabel* m_verifyStatus = nullptr;
    std::unique_ptr<WindowRecording> m_recording;
};
