#include "ui/fleet/fleet_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <thread>

#include "app/message_box_service.h"
#include "app/private_file.h"
#include "inventory/fleet_store.h"
#include "inventory/pg_connection.h"
#include "inventory/inventory_database_setting.h"
#include "inventory/product_type_versions.h"
#include "watch/fleet_live_refresh.h"
#include "watch/fleet_refresh_setting.h"
#include "ui/fleet/fleet_history_dialog.h"
#include "ui/fleet/fleet_summary_bars.h"
#include "ui/fleet/fleet_table_model.h"
#include "ui/fleet/rollout_dialog.h"
#include "ui/platform/qt_message_box_service.h"
#include "ui/platform/ui_handoff.h"
#include "ui/widgets/save_file_chooser.h"

namespace {

constexpr char kSuggestedName[] = "fleet.csv";

// A server that drops the window's packets is given up after a while (unless the string
// says how long), not after the system's own TCP time-out.
RecordingChoice WithWindowConnectTimeout(RecordingChoice choice) {
    if (IsPostgresLocation(choice.databasePath))
        choice.databasePath = WithConnectTimeout(choice.databasePath);
    return choice;
}

QString Shown(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

FleetWindow::FleetWindow(RecordingChoice choice, ProfileFile setup,
                         std::shared_ptr<MessageBoxService> messages, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_choice(WithWindowConnectTimeout(std::move(choice))),
      m_setup(std::move(setup)),
      m_messages(std::move(messages)),
      m_saveFiles(std::make_shared<PlatformSaveFileChooser>()) {
    setObjectName(QStringLiteral("fleetWindow"));
    setWindowTitle(tr("Fleet"));

    m_stateFilter = new QComboBox;
    m_stateFilter->setObjectName(QStringLiteral("stateFilter"));
    m_stateFilter->addItem(tr("All states"));
    m_stateFilter->addItem(tr("Online"), int(StoredState::Online));
    m_stateFilter->addItem(tr("Offline"), int(StoredState::Offline));
    m_stateFilter->addItem(tr("New"), int(StoredState::New));
    m_productTypeFilter = new QComboBox;
    m_productTypeFilter->setObjectName(QStringLiteral("productTypeFilter"));
    m_outdatedOnly = new QCheckBox(tr("Outdated only"));
    m_outdatedOnly->setObjectName(QStringLiteral("outdatedOnly"));
    m_siteFilter = new QComboBox;
    m_siteFilter->setObjectName(QStringLiteral("siteFilter"));
    m_barsBySite = new QCheckBox(tr("Bars by site"));
    m_barsBySite->setObjectName(QStringLiteral("barsBySite"));
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("fleetSearch"));
    m_search->setPlaceholderText(tr("Search"));
    m_search->setClearButtonEnabled(true);
    m_exportButton = new QPushButton(tr("Export..."));
    m_exportButton->setObjectName(QStringLiteral("fleetExportButton"));
    m_rolloutButton = new QPushButton(tr("Rollout..."));
    m_rolloutButton->setObjectName(QStringLiteral("rolloutButton"));

    auto* stateLabel = new QLabel(tr("State:"));
    stateLabel->setBuddy(m_stateFilter);
    auto* typeLabel = new QLabel(tr("Product type:"));
    typeLabel->setBuddy(m_productTypeFilter);
    auto* filters = new QHBoxLayout;
    filters->addWidget(stateLabel);
    filters->addWidget(m_stateFilter);
    filters->addWidget(typeLabel);
    filters->addWidget(m_productTypeFilter);
    filters->addWidget(m_outdatedOnly);
    auto* siteLabel = new QLabel(tr("Site:"));
    siteLabel->setBuddy(m_siteFilter);
    filters->addWidget(siteLabel);
    filters->addWidget(m_siteFilter);
    filters->addWidget(m_barsBySite);
    filters->addWidget(m_search, 1);
    filters->addWidget(m_exportButton);
    filters->addWidget(m_rolloutButton);

    m_bars = new FleetSummaryBars;
    m_model = new FleetTableModel(this);
    m_table = new QTableView;
    m_table->setObjectName(QStringLiteral("fleetTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // Fixed row heights: the view never measures 65,534 rows.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSortIndicator(int(FleetColumn::Address), Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    m_model->setLook(m_table->palette(), m_table->style());

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("fleetStatus"));

    // Refresh every N s: the watcher's rounds with the window's scan settings.
    const FleetRefreshSetting refresh = ReadFleetRefreshSetting(m_setup);
    m_refreshOn = new QCheckBox(tr("Refresh every"));
    m_refreshOn->setObjectName(QStringLiteral("fleetRefresh"));
    m_refreshOn->setChecked(refresh.on);
    m_refreshSeconds = new QSpinBox;
    m_refreshSeconds->setObjectName(QStringLiteral("fleetRefreshSeconds"));
    m_refreshSeconds->setRange(kMinFleetRefreshSeconds, kMaxFleetRefreshSeconds);
    m_refreshSeconds->setSuffix(tr(" s"));
    m_refreshSeconds->setValue(refresh.seconds);
    m_refreshSeconds->setKeyboardTracking(false);
    m_refreshSeconds->setAccessibleName(tr("Refresh every"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_refreshOn);
    bottom->addWidget(m_refreshSeconds);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_bars);
    layout->addWidget(m_table, 1);
    layout->addLayout(bottom);
    resize(1000, 600);

    connect(m_stateFilter, &QComboBox::currentIndexChanged, this, &FleetWindow::applyFilter);
    connect(m_productTypeFilter, &QComboBox::currentIndexChanged, this, &FleetWindow::applyFilter);
    connect(m_outdatedOnly, &QCheckBox::toggled, this, &FleetWindow::applyFilter);
    connect(m_siteFilter, &QComboBox::currentIndexChanged, this, &FleetWindow::applyFilter);
    connect(m_barsBySite, &QCheckBox::toggled, this, &FleetWindow::updateBars);
    connect(m_search, &QLineEdit::textChanged, this, &FleetWindow::applyFilter);
    connect(m_exportButton, &QPushButton::clicked, this, &FleetWindow::exportShown);
    connect(m_rolloutButton, &QPushButton::clicked, this, &FleetWindow::openRollout);
    connect(m_table, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { openHistory(index.row()); });
    connect(m_model, &FleetTableModel::shownChanged, this, &FleetWindow::updateStatus);
    connect(m_refreshOn, &QCheckBox::toggled, this, &FleetWindow::refreshChosen);
    connect(m_refreshSeconds, &QSpinBox::valueChanged, this, &FleetWindow::refreshChosen);

    fillProductTypes();
    fillSites();
    updateStatus();
    reload();
}

FleetWindow::~FleetWindow() {
    stopRefresh();
    // A read still connecting ends by itself; its rows are dropped.
    if (m_loadHandoff) m_loadHandoff->abandon();
}

void FleetWindow::setRecordingChoice(RecordingChoice choice) {
    m_choice = WithWindowConnectTimeout(std::move(choice));
}

void FleetWindow::setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser) {
    m_saveFiles = std::move(chooser);
}

void FleetWindow::reload() {
    if (m_loadHandoff) m_loadHandoff->abandon();
    m_loadHandoff = std::make_shared<UiHandoff>(this);
    m_loaded = false;
    m_status->setText(tr("Reading the fleet..."));
    // Words and settings are taken here, on the window's thread. The worker owns all it
    // uses, so that it may end after the window.
    std::thread([this, handoff = m_loadHandoff, choice = m_choice, setup = m_setup.snapshot(),
                 words = FleetTableModel::Words()] {
        Loaded loaded;
        FleetStore::Opened opened = OpenFleetStoreForReading(choice);
        loaded.message = opened.message;
        std::vector<StoredDevice> devices;
        if (opened.store) devices = opened.store->devices({});
        opened.store.reset();
        const ProductTypeVersions versions(setup);
        loaded.rows = std::make_shared<const FleetRows>(devices, versions, words);
        handoff->post([this, loaded = std::make_shared<Loaded>(std::move(loaded))] {
            showLoaded(std::move(*loaded));
        });
    }).detach();
}

void FleetWindow::showLoaded(Loaded loaded) {
    m_storeMessage = std::move(loaded.message);
    m_model->setRows(std::move(loaded.rows));
    updateBars();
    fillProductTypes();
    fillSites();
    m_loaded = true;
    updateStatus();
    emit rowsLoaded();
}

void FleetWindow::fillProductTypes() {
    const QVariant chosen = m_productTypeFilter->currentData();
    const QSignalBlocker quiet(m_productTypeFilter);
    m_productTypeFilter->clear();
    m_productTypeFilter->addItem(tr("All product types"));
    for (const std::string& name : m_model->rows().productTypes())
        m_productTypeFilter->addItem(name.empty() ? tr("(none)") : Shown(name), Shown(name));
    const int at = chosen.isValid() ? m_productTypeFilter->findData(chosen) : -1;
    m_productTypeFilter->setCurrentIndex(std::max(at, 0));
    if (chosen.isValid() && at < 0) applyFilter();
}

void FleetWindow::fillSites() {
    const QVariant chosen = m_siteFilter->currentData();
    const QSignalBlocker quiet(m_siteFilter);
    m_siteFilter->clear();
    m_siteFilter->addItem(tr("All sites"));
    for (const std::string& name : m_model->rows().sites())
        m_siteFilter->addItem(name.empty() ? tr("(none)") : Shown(name), Shown(name));
    const int at = chosen.isValid() ? m_siteFilter->findData(chosen) : -1;
    m_siteFilter->setCurrentIndex(std::max(at, 0));
    if (chosen.isValid() && at < 0) applyFilter();
}

void FleetWindow::updateBars() {
    m_bars->setSummary(m_model->rows().summary(m_barsBySite->isChecked()));
}

void FleetWindow::applyFilter() {
    FleetFilter filter;
    if (const QVariant state = m_stateFilter->currentData(); state.isValid())
        filter.state = static_cast<StoredState>(state.toInt());
    if (const QVariant type = m_productTypeFilter->currentData(); type.isValid())
        filter.productType = type.toString().toStdString();
    filter.outdatedOnly = m_outdatedOnly->isChecked();
    if (const QVariant site = m_siteFilter->currentData(); site.isValid())
        filter.site = site.toString().toStdString();
    filter.search = m_search->text().toStdString();
    m_model->setFilter(filter);
}

void FleetWindow::updateStatus() {
    QString text = m_loaded ? tr("%1 of %2 devices shown")
                                  .arg(m_model->rowCount())
                                  .arg(qulonglong(m_model->rows().size()))
                            : tr("Reading the fleet...");
    if (!m_storeMessage.empty()) text += QStringLiteral("  ") + Shown(m_storeMessage);
    m_status->setText(text);
    m_exportButton->setEnabled(m_loaded);
    m_rolloutButton->setEnabled(m_loaded);
}

void FleetWindow::exportShown() {
    const std::optional<QString> path = m_saveFiles->choose(
        this, tr("Export Fleet"), QDir::current().filePath(QString::fromLatin1(kSuggestedName)),
        tr("CSV files (*.csv);;All files (*)"));
    if (!path) return;
    if (!ReplacePrivateFile(QFile::encodeName(*path).toStdString(), m_model->shownAsCsv()) &&
        m_messages)
        m_messages->show(tr("Could not save the list to %1.").arg(*path).toStdString());
}

void FleetWindow::openHistory(int viewRow) {
    if (viewRow < 0 || viewRow >= m_model->rowCount()) return;
    const FleetRow& row = m_model->rowAt(viewRow);
    FleetStore::Opened opened = OpenFleetStoreForReading(m_choice);
    // The same MAC may be known at two sites: the history is the row's site's.
    if (opened.store) opened.store->scopeReads(row.site);
    const QString title = Shown(row.cell(FleetColumn::Address)) + QStringLiteral(" (") +
                          Shown(row.key) + QStringLiteral(")");
    auto* dialog = new FleetHistoryDialog(opened.store.get(), row.key, title, this);
    dialog->setModal(false);
    dialog->show();
}

void FleetWindow::setRefreshAdjustment(std::function<void(FleetLiveRefreshOptions&)> adjust) {
    m_refreshAdjustment = std::move(adjust);
}

void FleetWindow::refreshChosen() {
    FleetRefreshSetting setting;
    setting.on = m_refreshOn->isChecked();
    setting.seconds = m_refreshSeconds->value();
    WriteFleetRefreshSetting(m_setup, setting);
    stopRefresh();
    if (setting.on && isVisible()) startRefresh();
}

void FleetWindow::startRefresh() {
    if (m_refresh) return;
    FleetLiveRefreshOptions options;
    options.choice = m_choice;
    options.setup = m_setup;
    options.every = std::chrono::seconds(m_refreshSeconds->value());
    options.words = FleetTableModel::Words();
    if (m_refreshAdjustment) m_refreshAdjustment(options);

    // Every call of the refresh reaches the window through this hand-off, dropped once the
    // refresh is stopped.
    m_refreshHandoff = std::make_shared<UiHandoff>(this);
    std::weak_ptr<UiHandoff> handoff = m_refreshHandoff;
    FleetLiveRefresh::Callbacks callbacks;
    callbacks.round = [this, handoff](FleetRefreshRound round) {
        if (const auto h = handoff.lock()) h->post([this, round = std::move(round)] { showRound(round); });
    };
    callbacks.message = [this, handoff](const std::string& line) {
        if (const auto h = handoff.lock())
            h->post([this, line] {
                m_storeMessage = line;
                updateStatus();
            });
    };
    callbacks.failed = [this, handoff] {
        if (const auto h = handoff.lock())
            h->post([this] {
                // Discovery said why in its message box; the choice stays saved as it was.
                stopRefresh();
                const QSignalBlocker quiet(m_refreshOn);
                m_refreshOn->setChecked(false);
            });
    };
    std::shared_ptr<MessageBoxService> boxes =
        m_messages ? std::shared_ptr<MessageBoxService>(
                         std::make_shared<HandedOffMessageBoxService>(m_messages, m_refreshHandoff))
                   : std::make_shared<QtMessageBoxService>(m_refreshHandoff);
    m_refresh = std::make_unique<FleetLiveRefresh>(std::move(options), std::move(callbacks),
                                                   std::move(boxes));
}

void FleetWindow::stopRefresh() {
    if (!m_refresh) return;
    // First: a refresh that waits for a message box on this thread lets go at once.
    m_refreshHandoff->abandon();
    m_refresh.reset();
    m_refreshHandoff.reset();
}

void FleetWindow::showRound(const FleetRefreshRound& round) {
    const std::vector<std::string> types = m_model->rows().productTypes();
    m_bars->setSummary(round.rows->summary());
    m_model->updateRows(round.rows);
    if (m_model->rows().productTypes() != types) fillProductTypes();
    m_loaded = true;
    updateStatus();
    emit rowsRefreshed(round.round);
}

void FleetWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_refreshOn->isChecked()) startRefresh();
}

void FleetWindow::closeEvent(QCloseEvent* event) {
    stopRefresh();
    QWidget::closeEvent(event);
}

RolloutDialog* FleetWindow::rolloutDialog() const {
    return m_rollout;
}

RolloutDialog* FleetWindow::openRollout() {
    if (!m_loaded) return nullptr;
    // A rollout that has not started yet gives way to one on the rows chosen now.
    if (m_rollout && !m_rollout->started()) delete m_rollout;
    if (m_rollout && !m_rollout->finished()) {
        m_rollout->show();
        m_rollout->raise();
        return m_rollout;
    }
    std::vector<bool> selected(m_model->rows().size(), false);
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        selected[m_model->shown()[std::size_t(index.row())]] = true;
    // The selection in the order the rows are shown.
    std::vector<RolloutCandidate> candidates;
    candidates.reserve(m_model->rows().size());
    std::vector<std::size_t> order = m_model->shown();
    for (std::size_t i = 0; i < m_model->rows().size(); ++i)
        if (!selected[i]) order.push_back(i);
    std::vector<bool> listed(m_model->rows().size(), false);
    for (std::size_t i : order) {
        if (listed[i]) continue;
        listed[i] = true;
        const FleetRow& row = m_model->rows().row(i);
        candidates.push_back({row.key, row.cell(FleetColumn::ProductType), row.address,
                              row.standing == VersionStanding::Outdated, selected[i]});
    }
    // Beside the main window, so that a rollout outlives this window.
    m_rollout = new RolloutDialog(std::move(candidates), m_choice, m_setup, m_messages,
                                  m_rolloutHooks, parentWidget() ? parentWidget() : this);
    connect(m_rollout, &RolloutDialog::recorded, this, &FleetWindow::reload);
    m_rollout->show();
    m_rollout->raise();
    return m_rollout;
}

void FleetWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        m_model->setLook(m_table->palette(), m_table->style());
    QWidget::changeEvent(event);
}

void AddFleetMenu(QMenuBar* menuBar, QWidget* parent, std::shared_ptr<MessageBoxService> messages,
                  RolloutHooks hooks) {
    if (!menuBar) return;
    QMenu* view = menuBar->addMenu(QCoreApplication::translate("FleetWindow", "View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    QAction* fleet = view->addAction(QCoreApplication::translate("FleetWindow", "Fleet..."));
    fleet->setObjectName(QStringLiteral("fleetAction"));
    auto window = std::make_shared<QPointer<FleetWindow>>();
    QObject::connect(fleet, &QAction::triggered, parent, [parent, messages, window, hooks] {
        // The database of Settings > Inventory Database... as it is now.
        RecordingChoice choice = WindowRecordingChoice(ProfileFile::SetupIni());
        if (*window) {
            (*window)->setRecordingChoice(std::move(choice));
            (*window)->reload();
        } else {
            *window = new FleetWindow(std::move(choice), ProfileFile::SetupIni(), messages, parent);
            (*window)->setAttribute(Qt::WA_DeleteOnClose);
            (*window)->setRolloutHooks(hooks);
        }
        (*window)->show();
        (*window)->raise();
        (*window)->activateWindow();
    });
}
