#include "ui/main_window/main_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <numeric>
#include <optional>
#include <utility>

#include "app/message_box_service.h"
#include "discovery/scan_settings_store.h"
#include "inventory/run_origin.h"
#include "sweep/neighbour_sweep_setting.h"
#include "verify/verdict_record.h"
#include "ui/main_window/batch_upgrade_launcher.h"
#include "ui/batch/batch_upgrade_setting_dialog.h"
#include "ui/discovery/scan_setting_dialog.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/fleet/fleet_window.h"
#include "ui/fleet/inventory_database_dialog.h"
#include "ui/main_window/about_dialog.h"
#include "ui/main_window/detail_dialog.h"
#include "ui/widgets/compact_text_item.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/device_text.h"
#include "ui/main_window/export_list_command.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/main_window/row_records.h"
#include "ui/widgets/save_file_chooser.h"
#include "ui/main_window/window_recording.h"
#include "ui/main_window/ui_discovery_sink.h"
#include "ui/platform/korvadesk_icon.h"
#include "ui/platform/qt_message_box_service.h"
#include "ui/platform/ui_handoff.h"
#include "ui/platform/web_page_launcher.h"
#include "ui/main_window/restore_command.h"
#include "ui/upgrade/product_type_check_dialog.h"
#include "ui/upgrade/product_type_dialog.h"
#include "ui/upgrade/single_upgrade_command.h"
#include "ui/upgrade/verify_upgrade_dialog.h"
#include "ui/widgets/accessible_label.h"
#include "ui/widgets/dialog_units.h"

namespace {

constexpr char kNoSelectionText[] = QT_TRANSLATE_NOOP("MainDialog", "Please Selection Correct.");
constexpr char kNullIpText[] = QT_TRANSLATE_NOOP("MainDialog", "IP Address is NULL");
constexpr char kExitQuestion[] = QT_TRANSLATE_NOOP("MainDialog", "Are you sure you want to exit?");
constexpr char kSpaceCaption[] = " ";

// The window's size in dialog units (522 x 318) and its font.
constexpr int kWindowWidthDlu = 522;
constexpr int kWindowHeightDlu = 318;
constexpr int kButtonWidthDlu = 53;
constexpr int kRestoreWidthDlu = 74;
constexpr int kSearchEditWidthDlu = 101;
constexpr int kTotalCountWidthDlu = 22;
constexpr int kTotalCountHeightDlu = 9;
constexpr int kPaneHeightDlu = 72;
constexpr int kFontPoints = 10;

struct ColumnSpec {
    const char* heading;
    int width;
};
constexpr ColumnSpec kColumns[] = {
    {QT_TRANSLATE_NOOP("MainDialog", "No."), 80},
    {QT_TRANSLATE_NOOP("MainDialog", "Device Model"), 130},
    {QT_TRANSLATE_NOOP("MainDialog", "IP Address"), 160},
    {QT_TRANSLATE_NOOP("MainDialog", "Hardware Address"), 160},
    {QT_TRANSLATE_NOOP("MainDialog", "Device Description"), 150},
    {QT_TRANSLATE_NOOP("MainDialog", "Software Version"), 180},
};
constexpr int kNoColumn = 0;
constexpr int kModelColumn = 1;
constexpr int kIpAddressColumn = 2;
constexpr int kHardwareAddressColumn = 3;
constexpr int kSoftwareVersionColumn = 5;

}  // namespace

MainDialog::MainDialog(std::string appName, std::shared_ptr<MessageBoxService> messageBoxes,
                       std::shared_ptr<WebPageLauncher> webPages, InterfaceLister interfaces,
                       QWidget* parent)
    : QDialog(parent),
      m_appName(std::move(appName)),
      m_messageBoxes(std::move(messageBoxes)),
      m_webPages(std::move(webPages)),
      m_interfaces(std::move(interfaces)),
      m_sorter(kNoColumn),
      m_arrivalFeed({[this](DeviceInfo device) { queueDevice(std::move(device)); },
                     [this](ArrivalBatch::Taken batch) { showArrivals(std::move(batch)); }}),
      m_restoreCommand(std::make_unique<RestoreCommand>(*this, *m_messageBoxes)),
      m_batchUpgrade(std::make_unique<BatchUpgradeLauncher>(*this, m_messageBoxes)) {
    setObjectName("mainDialog");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont({"Times New Roman", "Liberation Serif", "DejaVu Serif"}, kFontPoints));
    // The window manager draws the minimised window from this icon.
    setWindowIcon(KorvadeskIcon());
    setWindowTitle(QString::fromStdString(m_appName));

    buildControls();
    // The database KORVADESK_DATABASE names, as for the command line; else the one of
    // Settings > Inventory Database..., else the default file.
    const auto openRecording = [this] {
        return std::make_unique<WindowRecording>(
            this, [this](const std::string& line) { appendPaneLine(line, false); },
            WindowRecordingChoice(ProfileFile::SetupIni()));
    };
    m_recording = openRecording();
    buildMenus();
    buildShortcuts();
    buildExportListItem();
    AddProductTypeCheckItem(m_menuBar->findChild<QMenu*>("settingsMenu"), this, m_appName);
    // The old recorder writes what it has queued before the new database takes over.
    AddInventoryDatabaseItem(m_menuBar->findChild<QMenu*>("settingsMenu"), this, m_messageBoxes,
                             [this, openRecording] {
                                 m_recording.reset();
                                 m_recording = openRecording();
                             });
    m_verifyUpgrade = new VerifyUpgradeItem(
        m_menuBar->findChild<QMenu*>("actionMenu"), m_exportListAction, this, m_appName,
        m_messageBoxes, [this] { return VerifyEndpointsFor(m_scanSettings, m_localInterfaces); });
    m_batchUpgrade->setFollower(
        {[this](const std::vector<DeviceInfo>& devices, const ProductTypeTable& productTypes,
                std::shared_ptr<Clock> clock, VerifyTransportOpener opener) {
             return m_verifyUpgrade->beginBatch(devices, productTypes, std::move(clock),
                                                std::move(opener));
         },
         [this] { m_verifyUpgrade->endBatch(); },
         [this] {
             const UpgradeVerification* verification = m_verifyUpgrade->verification();
             return verification && verification->delivered();
         },
         [this] { m_verifyUpgrade->open(); }});
    connect(m_verifyUpgrade, &VerifyUpgradeItem::statusChanged, this, [this](const QString& text) {
        m_verifyStatus->setText(text);
        m_verifyStatus->setVisible(!text.isEmpty());
    });
    connect(m_verifyUpgrade, &VerifyUpgradeItem::verificationEnded, this,
            [this](const QString& line) {
                appendPaneLine(line.toStdString(), true);
                recordVerification();
            });
    connect(m_verifyUpgrade, &VerifyUpgradeItem::versionVerified, this,
            &MainDialog::showVerifiedVersion);
    fixWindowSize();
    m_upgradeCommand = std::make_unique<SingleUpgradeCommand>(this, m_messageBoxes);

    m_localInterfaces = m_interfaces();
    setActionItemsEnabled(false);
    m_scanSettings.broadcast = 1;
    m_scanSettings.unicast = 0;
    m_deviceTable.clear();
    loadScanSettings();
    m_batchSettings = LoadBatchSettings(ProfileFile::SetupIni());
    m_restoreButton->setEnabled(false);

    // Alt plus the underlined letter opens a menu or presses a button; each text keeps
    // its words, one letter of it marked.
    RolloutHooks rollouts;
    rollouts.endpoints = [this] { return VerifyEndpointsFor(m_scanSettings, m_localInterfaces); };
    rollouts.verified = [this](const std::string& mac, const std::string& address,
                               const std::string& version) {
        showVerifiedVersion(mac, address, version);
    };
    rollouts.ended = [this](const QString& line) { appendPaneLine(line.toStdString(), true); };
    AddFleetMenu(m_menuBar, this, m_messageBoxes, std::move(rollouts));
    AddMnemonics(m_menuBar, {m_exitButton, m_scanButton, m_batchUpgradeButton, m_clearButton,
                             m_restoreButton});
    AddMnemonics(m_contextMenu);

    // Keys are taken by the window before any control sees them.
    qApp->installEventFilter(this);
}

MainDialog::~MainDialog() {
    qApp->removeEventFilter(this);
    // Hiding in the base destructor takes the focus from the list; this is gone by then.
    disconnect(m_deviceList, nullptr, this, nullptr);
    // The run may still be listening: drop its hand-offs and let it go.
    if (m_scanHandoff) m_scanHandoff->abandon();
    m_discovery.abandon();
    m_batchUpgrade->abandon();
}

void MainDialog::buildControls() {
    const DialogUnits units(font());
    const QFontMetrics metrics(font());

    auto* searchLabel = new QLabel(tr("Search Devices"), this);
    searchLabel->setObjectName("searchDevicesLabel");
    m_searchEdit = new QLineEdit(this);
    m_searchEdit->setObjectName("searchEdit");
    m_searchEdit->setMinimumWidth(units.x(kSearchEditWidthDlu));
    auto* totalLabel = new QLabel(tr("Total:"), this);
    totalLabel->setObjectName("totalLabel");
    m_totalCount = new QLabel("0", this);
    m_totalCount->setObjectName("totalCount");
    // A fixed size: a new count then repaints the label without laying out the window again.
    m_totalCount->setFixedSize(
        std::max(units.x(kTotalCountWidthDlu), metrics.horizontalAdvance("0000000")),
        std::max(units.y(kTotalCountHeightDlu), metrics.height()));

    m_deviceList = new DeviceListCtrl(this);
    m_deviceList->setObjectName("deviceList");
    for (const ColumnSpec& column : kColumns)
        m_deviceList->addColumn(tr(column.heading), column.width, Qt::AlignCenter);
    m_deviceList->setColumnAlignment(kNoColumn, Qt::AlignCenter);
    connect(m_deviceList, &DeviceListCtrl::rowClicked, this, &MainDialog::onRowClicked);
    connect(m_deviceList, &DeviceListCtrl::rowDoubleClicked, this, [this](int) { detail(); });
    connect(m_deviceList, &DeviceListCtrl::rowRightClicked, this, &MainDialog::onRowRightClicked);
    connect(m_deviceList, &DeviceListCtrl::headingClicked, this,
            [this](int column) { m_sorter.sortByColumn(*m_deviceList, column); });
    connect(m_deviceList, &DeviceListCtrl::focusLost, this, &MainDialog::onListFocusLost);

    auto* messageLabel = new QLabel(tr("Message"), this);
    messageLabel->setObjectName("messageLabel");
    m_messagePane = new QListWidget(this);
    m_messagePane->setObjectName("messagePane");
    m_messagePane->setUniformItemSizes(true);
    // Laid out in one pass: lines arrive in batches already, and a pane laid out in
    // slices shows white and cannot scroll to a line it has not reached yet.
    m_messagePane->setLayoutMode(QListView::SinglePass);
    m_messagePane->setSortingEnabled(false);
    m_messagePane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_messagePane->setFixedHeight(units.y(kPaneHeightDlu));

    auto makeButton = [this, &units](const QString& caption, const char* name, int widthDlu) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(name);
        button->setAutoDefault(false);
        button->setMinimumWidth(std::max(units.x(widthDlu), button->sizeHint().width()));
        return button;
    };
    m_restoreButton = makeButton(tr("Restore"), "restoreButton", kRestoreWidthDlu);
    m_scanButton = makeButton(tr("Scan"), "scanButton", kButtonWidthDlu);
    m_batchUpgradeButton = makeButton(tr("Batch Upgrade"), "batchUpgradeButton", kButtonWidthDlu);
    m_clearButton = makeButton(tr("Clear"), "clearButton", kButtonWidthDlu);
    m_exitButton = makeButton(tr("Exit"), "exitButton", kButtonWidthDlu);

    connect(m_scanButton, &QPushButton::clicked, this, &MainDialog::scan);
    connect(m_clearButton, &QPushButton::clicked, this, &MainDialog::clear);
    connect(m_exitButton, &QPushButton::clicked, this, &MainDialog::confirmExit);
    connect(m_restoreButton, &QPushButton::clicked, this, &MainDialog::restore);
    connect(m_batchUpgradeButton, &QPushButton::clicked, this, &MainDialog::batchUpgrade);

    auto* top = new QHBoxLayout;
    top->addWidget(searchLabel);
    top->addWidget(m_searchEdit);
    top->addStretch(1);
    top->addWidget(totalLabel);
    top->addWidget(m_totalCount);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_restoreButton);
    bottom->addStretch(1);
    bottom->addWidget(m_scanButton);
    bottom->addWidget(m_batchUpgradeButton);
    bottom->addWidget(m_clearButton);
    bottom->addWidget(m_exitButton);

    LabelControl(searchLabel, m_searchEdit);
    LabelControl(totalLabel, m_totalCount);
    LabelControl(messageLabel, m_messagePane);
    NameControl(m_deviceList, tr("Devices"));

    // The verification that runs after an upgrade says how far it is, on the Message line.
    m_verifyStatus = new QLabel(this);
    m_verifyStatus->setObjectName("verifyStatusLabel");
    m_verifyStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_verifyStatus->setVisible(false);
    auto* messageLine = new QHBoxLayout;
    messageLine->addWidget(messageLabel);
    messageLine->addStretch(1);
    messageLine->addWidget(m_verifyStatus);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_deviceList, 1);
    layout->addLayout(messageLine);
    layout->addWidget(m_messagePane);
    layout->addLayout(bottom);

    // Tab order as the controls are listed: Exit, Scan, Batch Upgrade, Clear, search, list, pane,
    // Restore.
    setTabOrder(m_exitButton, m_scanButton);
    setTabOrder(m_scanButton, m_batchUpgradeButton);
    setTabOrder(m_batchUpgradeButton, m_clearButton);
    setTabOrder(m_clearButton, m_searchEdit);
    setTabOrder(m_searchEdit, m_deviceList);
    setTabOrder(m_deviceList, m_messagePane);
    setTabOrder(m_messagePane, m_restoreButton);
}

void MainDialog::buildMenus() {
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName("menuBar");
    layout()->setMenuBar(m_menuBar);

    QMenu* action = m_menuBar->addMenu(tr("Action"));
    action->setObjectName("actionMenu");
    m_detailAction = action->addAction(tr("Detail..."), this, &MainDialog::detail);
    m_detailAction->setObjectName("detailAction");
    m_webUiAction = action->addAction(tr("WebUI..."), this, &MainDialog::webUi);
    m_webUiAction->setObjectName("webUiAction");
    m_upgradeAction = action->addAction(tr("Upgrade..."), this, &MainDialog::upgrade);
    m_upgradeAction->setObjectName("upgradeAction");
    m_restoreAction = action->addAction(tr("Restore"), this, &MainDialog::restore);
    m_restoreAction->setObjectName("restoreAction");

    QMenu* settings = m_menuBar->addMenu(tr("Settings"));
    settings->setObjectName("settingsMenu");
    m_scanSettingAction = settings->addAction(tr("Scan Setting"), this, &MainDialog::scanSetting);
    m_scanSettingAction->setObjectName("scanSettingAction");
    m_productTypeSettingAction =
        settings->addAction(tr("Product Type Setting"), this, &MainDialog::productTypeSetting);
    m_productTypeSettingAction->setObjectName("productTypeSettingAction");
    m_batchUpgradeSettingAction =
        settings->addAction(tr("Batch Upgrade Setting"), this, &MainDialog::batchUpgradeSetting);
    m_batchUpgradeSettingAction->setObjectName("batchUpgradeSettingAction");

    QMenu* help = m_menuBar->addMenu(tr("Help"));
    help->setObjectName("helpMenu");
    m_aboutAction = help->addAction(tr("About"), this, &MainDialog::about);
    m_aboutAction->setObjectName("aboutAction");

    m_contextMenu = new QMenu(tr("Visit Device"), this);
    m_contextMenu->setObjectName("visitDeviceMenu");
    m_popupDetail = m_contextMenu->addAction(tr("Detail..."), this, &MainDialog::detail);
    m_popupDetail->setObjectName("popupDetailAction");
    m_popupWebUi = m_contextMenu->addAction(tr("WebUI..."), this, &MainDialog::webUi);
    m_popupWebUi->setObjectName("popupWebUiAction");
    m_popupUpgrade = m_contextMenu->addAction(tr("Upgrade..."), this, &MainDialog::upgrade);
    m_popupUpgrade->setObjectName("popupUpgradeAction");
    m_popupRestore = m_contextMenu->addAction(tr("Restore.."), this, &MainDialog::restore);
    m_popupRestore->setObjectName("popupRestoreAction");
}

void MainDialog::buildShortcuts() {
    // The keys a desktop user tries first; each does what its button or menu item does.
    const auto bind = [this](const QKeySequence& keys, const char* name, auto handler) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setObjectName(name);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, handler);
    };
    bind(QKeySequence(Qt::Key_F5), "scanShortcut", &MainDialog::scan);
    bind(QKeySequence(Qt::CTRL | Qt::Key_Q), "exitShortcut", &MainDialog::confirmExit);
    bind(QKeySequence(Qt::CTRL | Qt::Key_F), "searchShortcut", [this] {
        m_searchEdit->setFocus(Qt::ShortcutFocusReason);
        m_searchEdit->selectAll();
    });
}

void MainDialog::loadScanSettings() {
    m_scanSettings = ScanSettingsStore(ProfileFile::SetupIni()).load(m_scanSettings);
}

void MainDialog::setActionItemsEnabled(bool enabled) {
    m_actionItemsEnabled = enabled;
    refreshActionItems();
}

void MainDialog::refreshActionItems() {
    m_detailAction->setEnabled(m_actionItemsEnabled);
    m_webUiAction->setEnabled(m_actionItemsEnabled);
    m_upgradeAction->setEnabled(m_actionItemsEnabled);
    m_restoreAction->setEnabled(m_actionItemsEnabled);
    m_restoreButton->setEnabled(m_actionItemsEnabled);
}

void MainDialog::emptyListAndPane() {
    // What the run queued so far goes with the list; it goes on queueing afterwards.
    if (m_scanArrivals) m_scanArrivals->discard();
    m_arrivalFeed.discard();
    m_deviceList->clearRows();
    m_messagePane->clear();
    m_deviceTable.clear();
    m_totalCount->setText("0");
    m_exportListAction->setEnabled(false);
}

void MainDialog::addDevice(DeviceInfo device) {
    queueDevice(device);
    flushArrivals();
}

void MainDialog::appendPaneLine(const std::string& line, bool selectLine) {
    queuePaneLine(line, selectLine);
    flushArrivals();
}

void MainDialog::queueDevice(DeviceInfo device) {
    // The rows waiting to be shown count as rows: the number follows the arrival order.
    const int rows = m_deviceList->rowCount() + m_arrivalFeed.pendingRows();
    if (!m_deviceTable.add(device, rows)) return;
    m_recording->deviceListed(device);
    const QString ip = DeviceText(device.ip_address);
    std::optional<QString> discovered;
    if (m_scanSettings.unicast == 1 && m_scanningDialog) discovered = ip;
    m_arrivalFeed.addRow(
        {
            QString::number(device.index + 1),
            DeviceText(device.model),
            ip,
            DeviceText(device.mac_address),
            DeviceText(device.description),
            DeviceText(device.sw_version),
        },
        std::move(discovered));
}

void MainDialog::queuePaneLine(const std::string& line, bool selectLine) {
    m_arrivalFeed.addPaneLine(line, selectLine);
}

void MainDialog::takeArrivals(const std::shared_ptr<ArrivalQueue>& arrivals) {
    m_arrivalFeed.take(arrivals);
}

void MainDialog::holdArrivals(bool hold) {
    m_arrivalFeed.hold(hold);
}

void MainDialog::flushArrivals() {
    m_arrivalFeed.flush();
}

void MainDialog::showArrivals(ArrivalBatch::Taken batch) {
    if (!batch.rows.empty()) {
        m_deviceList->appendRows(batch.rows);
        if (m_scanningDialog && !batch.discovered.isEmpty())
            m_scanningDialog->addDiscovered(batch.discovered);
        m_totalCount->setText(QString::number(m_deviceList->rowCount()));
        m_exportListAction->setEnabled(true);
    }
    if (!batch.paneLines.isEmpty()) {
        const int first = m_messagePane->count();
        AppendCompactLines(*m_messagePane, batch.paneLines);
        if (batch.selectPaneLine >= 0) m_messagePane->setCurrentRow(first + batch.selectPaneLine);
    }
    // At once: while a run keeps handing over, a posted repaint can wait behind its steps.
    if (!batch.rows.empty()) {
        m_totalCount->repaint();
        m_deviceList->viewport()->repaint();
    }
}

void MainDialog::fixWindowSize() {
    // The window's frame in dialog units, below the menu bar; the list takes what the
    // fixed controls leave.
    const DialogUnits units(font());
    const QSize hint = minimumSizeHint();
    setFixedSize(
        std::max(units.x(kWindowWidthDlu), hint.width()),
        std::max(units.y(kWindowHeightDlu) + m_menuBar->sizeHint().height(), hint.height()));
}

void MainDialog::buildExportListItem() {
    auto* menu = m_menuBar->findChild<QMenu*>("actionMenu");
    m_exportListAction = menu->addAction(tr("Export List..."), this, &MainDialog::exportList);
    m_exportListAction->setObjectName("exportListAction");
    m_exportListAction->setEnabled(false);
    m_saveFiles = std::make_shared<PlatformSaveFileChooser>();
}

void MainDialog::setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser) {
    m_saveFiles = std::move(chooser);
}

std::vector<DeviceInfo> MainDialog::listedDevices() const {
    return RowRecords(*m_deviceList, m_deviceTable, kNoColumn).listed();
}

void MainDialog::showVerifiedVersion(const std::string& mac, const std::string& address,
                                     const std::string& version) {
    // Rows still waiting to be shown are shown first, so that none is passed over.
    flushArrivals();
    const std::string& keyText = mac.empty() ? address : mac;
    const QString key = QString::fromUtf8(keyText.data(), qsizetype(keyText.size()));
    const int column = mac.empty() ? kIpAddressColumn : kHardwareAddressColumn;
    const QString shown = QString::fromUtf8(version.data(), qsizetype(version.size()));
    for (int row = 0; row < m_deviceList->rowCount(); ++row)
        if (m_deviceList->cellText(row, column).compare(key, Qt::CaseInsensitive) == 0)
            m_deviceList->setCellText(row, kSoftwareVersionColumn, shown);
}

void MainDialog::exportList() {
    if (m_deviceList->rowCount() == 0) return;
    ExportListCommand(*m_saveFiles, *m_messageBoxes).run(listedDevices(), this);
}

void MainDialog::clear() {
    emptyListAndPane();
    m_searchText.clear();
    m_searchEdit->setText(m_searchText);
    setActionItemsEnabled(false);
}

void MainDialog::scan() {
    emptyListAndPane();
    // The controls show the window's data again: text typed but not searched for goes.
    m_searchEdit->setText(m_searchText);
    setActionItemsEnabled(false);

    // The previous run's hand-offs are dropped as it stops, so this wait cannot
    // block on a step the UI thread would have to serve.
    if (m_scanHandoff) m_scanHandoff->abandon();
    m_discovery.stop();

    m_scanHandoff = std::make_shared<UiHandoff>(this);
    m_scanArrivals = std::make_shared<ArrivalQueue>();
    auto sink = std::make_shared<UiDiscoverySink>(this, m_scanHandoff, m_scanArrivals);
    auto boxes = std::make_shared<HandedOffMessageBoxService>(m_messageBoxes, m_scanHandoff);
    SweepOptions sweep;
    sweep.arpRate = ReadArpRateSetting(ProfileFile::SetupIni());
    m_discovery.setSweepOptions(std::move(sweep));
    if (!m_discovery.start(m_scanSettings, m_localInterfaces, sink, boxes)) return;
    m_recording->scanStarted(m_scanSettings);

    if (m_scanSettings.unicast == 1) {
        ScanningDialog dialog(m_discovery.progress(), this);
        m_scanningDialog = &dialog;
        dialog.exec();
        m_scanningDialog = nullptr;
    }
}

std::optional<DeviceInfo> MainDialog::selectedDevice() {
    const int mark = m_deviceList->selectionMark();
    if (mark < 0) {
        m_messageBoxes->show(tr(kNoSelectionText).toStdString());
        return std::nullopt;
    }
    return RowRecords(*m_deviceList, m_deviceTable, kNoColumn).at(mark);
}

void MainDialog::detail() {
    setActionItemsEnabled(true);
    std::optional<DeviceInfo> device = selectedDevice();
    if (!device) return;
    {
        DetailDialog dialog(*device, *m_webPages, *m_messageBoxes, this);
        dialog.enableUpgrade(m_deviceTable, m_messageBoxes, m_upgradeCommand->seamFactory());
        dialog.exec();
    }
    m_deviceList->setSelectionMark(-1);
    setActionItemsEnabled(false);
}

void MainDialog::webUi() {
    setActionItemsEnabled(true);
    std::optional<DeviceInfo> device = selectedDevice();
    if (!device) return;
    const QString ip = DeviceText((*device).ip_address);
    if (ip.isEmpty())
        m_messageBoxes->show(tr(kNullIpText).toStdString(), std::string(kSpaceCaption));
    else
        m_webPages->launch(ip.toStdString());
    m_deviceList->setSelectionMark(-1);
    setActionItemsEnabled(false);
}

void MainDialog::upgrade() {
    // The key is read from the row itself, so a sorted list upgrades the device shown.
    std::optional<std::string> key;
    const int mark = m_deviceList->selectionMark();
    if (mark >= 0) key = m_deviceList->cellText(mark, kHardwareAddressColumn).toStdString();
    m_upgradeCommand->start(
        m_deviceTable, {UpgradeEntryPoint::MainWindow, key, m_batchSettings.pingCount},
        [this] {
            m_deviceList->setSelectionMark(-1);
            setActionItemsEnabled(false);
        },
        [this](const SingleUpgradeOutcome& outcome) {
            recordUpgrade(outcome);
            m_verifyUpgrade->recordSingle(m_deviceTable, outcome,
                                          m_upgradeCommand->lastVerifyOpener());
        });
}

void MainDialog::recordUpgrade(const SingleUpgradeOutcome& outcome) {
    // Nothing was tried without a chosen device.
    if (outcome.end == SingleUpgradeEnd::NoSelection || outcome.end == SingleUpgradeEnd::NoDevice)
        return;
    static constexpr const char* kStatus[] = {"no_selection",    "no_device", "silent",
                                              "no_product_type", "delivered", "not_delivered",
                                              "configuration_refused"};
    const std::optional<DeviceInfo> device = m_deviceTable.findByIp(outcome.deviceIp);
    RunStart run = LocalRunStart(RunKind::Upgrade);
    if (device)
        DescribeProductType(run, ProfileFile::SetupIni(), FieldText(device->product_type));
    const std::int64_t id = m_recording->beginRun(std::move(run));
    RunTarget target;
    target.address = outcome.deviceIp;
    target.status = kStatus[static_cast<int>(outcome.end)];
    if (outcome.code != 0) target.line = "result " + std::to_string(outcome.code);
    if (device) {
        target.key = FieldText(device->mac_address);
        target.versionBefore = FieldText(device->sw_version);
    }
    m_recording->target(id, std::move(target));
    m_recording->endRun(id);
}

void MainDialog::recordVerification() {
    const UpgradeVerification* verification = m_verifyUpgrade->verification();
    if (!verification) return;
    const std::int64_t id = m_recording->beginRun(LocalRunStart(RunKind::Verification));
    std::vector<DeviceInfo> verified;
    for (const UpgradeVerification::Row& row : verification->rows()) {
        RunTarget target;
        target.address = row.target.address;
        target.key = row.target.mac;
        target.versionBefore = row.target.before.value_or("");
        if (row.result) {
            target.verdict = std::string(UpgradeVerdictName(row.result->verdict));
            target.versionAfter = row.result->after.value_or("");
            target.seconds = row.result->seconds;
        } else {
            target.verdict = "stopped";
        }
        target.status = target.verdict;
        m_recording->target(id, std::move(target));
        if (row.result) {
            // The store learns the version verification saw, as a rescan would tell it.
            std::optional<DeviceInfo> discovered;
            if (!row.target.mac.empty()) discovered = m_deviceTable.findByMac(row.target.mac);
            if (!discovered) discovered = m_deviceTable.findByIp(row.target.address);
            if (!discovered) {
                discovered.emplace();
                std::snprintf(discovered->mac_address, sizeof discovered->mac_address, "%s",
                              row.target.mac.c_str());
                std::snprintf(discovered->ip_address, sizeof discovered->ip_address, "%s",
                              row.target.address.c_str());
            }
            const std::string address = row.seen ? row.seen->address : row.target.address;
            if (std::optional<DeviceInfo> seen = VerifiedReply(*discovered, *row.result, address))
                verified.push_back(*seen);
        }
    }
    m_recording->verifiedDevices(id, std::move(verified));
    m_recording->endRun(id);
}

void MainDialog::scanSetting() {
    ScanSettingDialog dialog(m_scanSettings, m_appName, *m_messageBoxes, this, m_interfaces,
                             ProfileFile::SetupIni());
    if (dialog.exec() == QDialog::Accepted) m_scanSettings = dialog.scanSettings();
}

void MainDialog::productTypeSetting() {
    ProductTypeDialog dialog(m_appName, *m_messageBoxes, this, ProfileFile::SetupIni());
    dialog.exec();
}

void MainDialog::batchUpgradeSetting() {
    BatchUpgradeSettingDialog dialog(*m_messageBoxes, this, ProfileFile::SetupIni());
    if (dialog.exec() == QDialog::Accepted) m_batchSettings = dialog.values();
}

void MainDialog::about() {
    AboutDialog dialog(m_appName, this);
    dialog.exec();
}

void MainDialog::batchUpgrade() {
    m_batchUpgrade->run();
}

void MainDialog::restore() {
    m_restoreCommand->run();
}

void MainDialog::confirmExit() {
    if (m_messageBoxes->show(tr(kExitQuestion).toStdString(), m_appName, MessageButtons::YesNo) !=
        MessageAnswer::Yes)
        return;
    // Neither worker is waited for: the run drops its hand-offs and ends by itself.
    if (m_scanHandoff) m_scanHandoff->abandon();
    m_discovery.abandon();
    m_batchUpgrade->abandon();
    m_upgradeCommand->abandon();
    m_exiting = true;
    done(QDialog::Accepted);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (!m_exiting) confirmExit();
}

void MainDialog::onRowClicked(int row) {
    setActionItemsEnabled(row >= 0);
}

void MainDialog::onRowRightClicked(int row, const QPoint& globalPos) {
    const bool onRow = row >= 0;
    setActionItemsEnabled(onRow);
    m_popupDetail->setEnabled(onRow);
    m_popupWebUi->setEnabled(onRow);
    m_popupUpgrade->setEnabled(onRow);
    m_popupRestore->setEnabled(onRow);
    m_contextMenu->popup(globalPos);
}

void MainDialog::onListFocusLost() {
    const int mark = m_deviceList->selectionMark();
    if (mark >= 0) {
        m_deviceList->setRowSelected(mark, false);
        m_deviceList->setRowFocused(mark, false);
        return;
    }
    for (int row = 0; row < m_deviceList->rowCount(); ++row) {
        m_deviceList->setRowSelected(row, false);
        m_deviceList->setRowFocused(row, false);
    }
}

void MainDialog::searchDevices() {
    m_searchText = m_searchEdit->text();
    const QString& text = m_searchText;
    if (!text.isEmpty()) {
        for (int row = 0; row < m_deviceList->rowCount(); ++row) {
            if (m_deviceList->cellText(row, kModelColumn) == text) {
                m_deviceList->setSelectionMark(row);
                m_deviceList->setRowSelected(row, true);
                // Marking the row leaves the list where it is: no scrolling to it.
                const bool autoScroll = m_deviceList->hasAutoScroll();
                m_deviceList->setAutoScroll(false);
                m_deviceList->setRowFocused(row, true);
                m_deviceList->setAutoScroll(autoScroll);
                break;
            }
        }
    }
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != this && widget->window() != this) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) return true;
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    // Enter never presses a button: in the search box it searches, and the focus
    // always moves to the device list.
    if (widget == m_searchEdit) searchDevices();
    m_deviceList->setFocus(Qt::OtherFocusReason);
    return true;
}
