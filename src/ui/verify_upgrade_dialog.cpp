#include "ui/verify_upgrade_dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/message_box_service.h"
#include "app/private_file.h"
#include "app/profile_file.h"
#include "discovery/device_csv.h"
#include "discovery/device_table.h"
#include "ui/save_file_chooser.h"
#include "ui/ui_handoff.h"
#include "upgrade/single_device_upgrade.h"
#include "upgrade/upgrade_verifier.h"

namespace {

enum Column {
    kAddressColumn,
    kMacColumn,
    kProductTypeColumn,
    kBeforeColumn,
    kExpectedColumn,
    kNowColumn,
    kVerdictColumn,
    kSecondsColumn,
    kColumnCount
};
const char* const kHeadings[kColumnCount] = {"Address",  "MAC",  "Product Type", "Before",
                                             "Expected", "Now",  "Verdict",      "Seconds"};

constexpr char kWaiting[] = "waiting";
constexpr char kSilent[] = "(silent)";
constexpr char kExportCaption[] = "Export Verification";
constexpr char kExportFilter[] = "CSV files (*.csv);;All files (*)";
constexpr char kExportName[] = "verification.csv";
constexpr int kTimeLeftPeriodMs = 500;

constexpr char kSettingsSection[] = "Verify Upgrade";
constexpr char kSecondsKey[] = "Seconds";
constexpr int kMaxSeconds = 86400;

// Texts from devices and setup.ini as shown: bytes that are not UTF-8 as replacement marks.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Seconds(double seconds) {
    return QString::number(seconds, 'f', 1);
}

// Hands what the worker's verifier sees to the dialog; dropped once the dialog is gone.
class HandedOffVerification final : public VerificationSink {
public:
    HandedOffVerification(std::shared_ptr<UiHandoff> handoff,
                          std::function<void(std::size_t, VerifyObservation)> observed,
                          std::function<void(std::size_t, VerifyResult)> decided)
        : m_handoff(std::move(handoff)),
          m_observed(std::move(observed)),
          m_decided(std::move(decided)) {}

    void observed(std::size_t target, const VerifyObservation& observation) override {
        m_handoff->post([f = m_observed, target, observation] { f(target, observation); });
    }
    void decided(std::size_t target, const VerifyResult& result) override {
        m_handoff->post([f = m_decided, target, result] { f(target, result); });
    }

private:
    std::shared_ptr<UiHandoff> m_handoff;
    std::function<void(std::size_t, VerifyObservation)> m_observed;
    std::function<void(std::size_t, VerifyResult)> m_decided;
};

// One verification's own copies, so that a run let go at Close ends by itself.
class VerifyRun final : public WorkerRun {
public:
    VerifyRun(std::vector<VerifyTarget> targets, VerifyUpgradeParts parts)
        : targets(std::move(targets)), parts(std::move(parts)) {}
    const std::vector<VerifyTarget> targets;
    const VerifyUpgradeParts parts;
};

}  // namespace

VerifyUpgradeDialog::VerifyUpgradeDialog(const std::string& appName,
                                         std::vector<VerifyTarget> targets,
                                         VerifyUpgradeParts parts,
                                         std::shared_ptr<SaveFileChooser> saveFiles,
                                         std::shared_ptr<MessageBoxService> messages,
                                         QWidget* parent)
    : QDialog(parent),
      m_targets(std::move(targets)),
      m_parts(std::move(parts)),
      m_saveFiles(std::move(saveFiles)),
      m_messages(std::move(messages)),
      m_decided(m_targets.size(), false),
      m_handoff(std::make_shared<UiHandoff>(this)) {
    setObjectName(QStringLiteral("verifyUpgradeDialog"));
    setWindowTitle(Text(appName));

    auto* heading = new QLabel(
        QStringLiteral("Whether each device of the last upgrade came back on its product "
                       "type's version:"),
        this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("verifyList"));
    m_list->setColumnCount(kColumnCount);
    QStringList headings;
    for (const char* h : kHeadings) headings << QString::fromLatin1(h);
    m_list->setHeaderLabels(headings);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAllColumnsShowFocus(true);
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(kAddressColumn, 120);
    m_list->setColumnWidth(kMacColumn, 130);
    m_list->setColumnWidth(kVerdictColumn, 100);
    m_list->installEventFilter(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("verifyStatus"));
    m_stopButton = new QPushButton(QStringLiteral("Stop"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_exportButton = new QPushButton(QStringLiteral("Export..."), this);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    for (QPushButton* button : {m_stopButton, m_exportButton, m_closeButton})
        button->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_exportButton);
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(900, 380);

    connect(m_stopButton, &QPushButton::clicked, this, &VerifyUpgradeDialog::stop);
    connect(m_exportButton, &QPushButton::clicked, this, &VerifyUpgradeDialog::exportRows);
    connect(m_closeButton, &QPushButton::clicked, this, &VerifyUpgradeDialog::reject);

    const std::uint32_t now = m_parts.clock->tickMs();
    const std::uint32_t deadline = m_parts.options.deadlineMs;
    for (const VerifyTarget& target : m_targets) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(kAddressColumn, Text(target.address));
        item->setText(kMacColumn, Text(target.mac));
        item->setText(kProductTypeColumn, Text(target.productType));
        item->setText(kBeforeColumn, Text(target.before.value_or(std::string())));
        item->setText(kExpectedColumn, Text(target.expected));
        item->setText(kVerdictColumn, QString::fromLatin1(kWaiting));
        // As the verifier counts: from the hand-off, yet a round and its answer from now.
        const auto left = std::int64_t(deadline) - std::int32_t(now - target.handOffTick);
        const std::int64_t least = m_parts.options.periodMs + m_parts.options.periodMs / 4;
        m_deadlineTicks.push_back(now + std::uint32_t(std::max(left, least)));
    }
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &VerifyUpgradeDialog::showTimeLeft);
    start();
}

VerifyUpgradeDialog::~VerifyUpgradeDialog() {
    m_handoff->abandon();
    m_worker.abandon();
}

void VerifyUpgradeDialog::start() {
    auto run = std::make_shared<VerifyRun>(m_targets, m_parts);
    std::shared_ptr<UiHandoff> handoff = m_handoff;
    m_worker.start(run, [run, handoff, this] {
        std::string failure;
        std::shared_ptr<VerifyTransport> transport = run->parts.openTransport(failure);
        if (!transport) {
            handoff->post([this, failure] { showEnd(failure); });
            return 1;
        }
        UpgradeVerifier verifier(transport, run->parts.clock, run->parts.options);
        for (const VerifyTarget& target : run->targets) verifier.add(target);
        verifier.close();
        HandedOffVerification sink(
            handoff,
            [this](std::size_t row, const VerifyObservation& o) { showObserved(row, o); },
            [this](std::size_t row, const VerifyResult& r) { showDecided(row, r); });
        verifier.run(sink, run->wakeFd());
        handoff->post([this] { showEnd({}); });
        return 0;
    });
    m_timer->start(kTimeLeftPeriodMs);
    showTimeLeft();
}

void VerifyUpgradeDialog::showObserved(std::size_t row, const VerifyObservation& observation) {
    QTreeWidgetItem* item = m_list->topLevelItem(int(row));
    if (!item || row >= m_targets.size() || m_decided[row]) return;
    item->setText(kNowColumn, observation.now ? Text(*observation.now)
                                              : QString::fromLatin1(kSilent));
    // A device followed to another address shows where it answers now.
    const QString address = Text(m_targets[row].address);
    item->setText(kAddressColumn, observation.address == m_targets[row].address
                                      ? address
                                      : address + QStringLiteral(" -> ") +
                                            Text(observation.address));
}

void VerifyUpgradeDialog::showDecided(std::size_t row, const VerifyResult& result) {
    QTreeWidgetItem* item = m_list->topLevelItem(int(row));
    if (!item || row >= m_targets.size() || m_decided[row]) return;
    m_decided[row] = true;
    ++m_decidedCount;
    if (result.verdict == UpgradeVerdict::Upgraded) ++m_upgradedCount;
    item->setText(kNowColumn, result.after ? Text(*result.after) : QString());
    item->setText(kVerdictColumn, Text(std::string(UpgradeVerdictName(result.verdict))));
    item->setText(kSecondsColumn, Seconds(result.seconds));
    showTimeLeft();
}

void VerifyUpgradeDialog::showTimeLeft() {
    if (m_ended) return;
    const std::uint32_t now = m_parts.clock->tickMs();
    std::int64_t leftMs = 0;
    for (std::size_t row = 0; row < m_targets.size(); ++row)
        if (!m_decided[row])
            leftMs = std::max<std::int64_t>(leftMs, std::int32_t(m_deadlineTicks[row] - now));
    const std::size_t awaited = m_targets.size() - m_decidedCount;
    m_status->setText(QStringLiteral("Verifying: %1 of %2 awaited, %3 s left.")
                          .arg(awaited)
                          .arg(m_targets.size())
                          .arg((leftMs + 999) / 1000));
}

void VerifyUpgradeDialog::showEnd(const std::string& failure) {
    m_ended = true;
    m_timer->stop();
    m_stopButton->setEnabled(false);
    if (!failure.empty()) {
        m_status->setText(QStringLiteral("Cannot verify: ") + Text(failure));
        return;
    }
    m_status->setText(QStringLiteral("Done: %1 of %2 upgraded.")
                          .arg(m_upgradedCount)
                          .arg(m_targets.size()));
}

void VerifyUpgradeDialog::stop() {
    if (const auto& run = m_worker.run()) run->requestStop();
}

bool VerifyUpgradeDialog::running() const {
    return m_worker.running();
}

void VerifyUpgradeDialog::reject() {
    // Closing stops it; the worker holds what it uses and ends by itself.
    m_handoff->abandon();
    m_worker.abandon();
    m_timer->stop();
    QDialog::reject();
}

QString VerifyUpgradeDialog::copyText() const {
    QList<QTreeWidgetItem*> rows = m_list->selectedItems();
    if (rows.isEmpty())
        for (int row = 0; row < m_list->topLevelItemCount(); ++row)
            rows.push_back(m_list->topLevelItem(row));
    else
        std::sort(rows.begin(), rows.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
            return m_list->indexOfTopLevelItem(a) < m_list->indexOfTopLevelItem(b);
        });
    QString text;
    for (const QTreeWidgetItem* item : rows) {
        QStringList cells;
        for (int column = 0; column < kColumnCount; ++column) cells << item->text(column);
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

std::string VerifyUpgradeDialog::csvText() const {
    const auto line = [](const QStringList& cells) {
        std::string text;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0) text += ',';
            text += CsvField(SpreadsheetSafe(cells[i].toUtf8().toStdString()));
        }
        return text + "\r\n";
    };
    QStringList headings;
    for (const char* h : kHeadings) headings << QString::fromLatin1(h);
    std::string text = line(headings);
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < kColumnCount; ++column)
            cells << m_list->topLevelItem(row)->text(column);
        text += line(cells);
    }
    return text;
}

void VerifyUpgradeDialog::exportRows() {
    const std::optional<QString> path = m_saveFiles->choose(
        this, QString::fromLatin1(kExportCaption),
        QDir::current().filePath(QString::fromLatin1(kExportName)),
        QString::fromLatin1(kExportFilter));
    if (!path) return;
    if (!ReplacePrivateFile(QFile::encodeName(*path).toStdString(), csvText()))
        m_messages->show("Could not save the verification to " + path->toStdString() + ".");
}

bool VerifyUpgradeDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(copyText());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

VerifyUpgradeItem::VerifyUpgradeItem(QMenu* actionMenu, QAction* before, QWidget* window,
                                     std::string appName,
                                     std::shared_ptr<MessageBoxService> messages,
                                     std::function<VerifyEndpoints()> endpoints)
    : QObject(window),
      m_window(window),
      m_appName(std::move(appName)),
      m_messages(std::move(messages)),
      m_endpoints(std::move(endpoints)),
      m_clock(std::make_shared<SteadyClock>()),
      m_saveFiles(std::make_shared<PlatformSaveFileChooser>()) {
    m_action = new QAction(QStringLiteral("Verify Upgrade..."), this);
    connect(m_action, &QAction::triggered, this, &VerifyUpgradeItem::open);
    actionMenu->insertAction(before, m_action);
    m_action->setObjectName(QStringLiteral("verifyUpgradeAction"));
    m_action->setEnabled(false);
    // A batch worker let go at its dialog's close may still add a delivered target.
    connect(actionMenu, &QMenu::aboutToShow, this, &VerifyUpgradeItem::refresh);
}

void VerifyUpgradeItem::setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser) {
    m_saveFiles = std::move(chooser);
}

void VerifyUpgradeItem::recordSingle(const DeviceTable& table,
                                     const SingleUpgradeOutcome& outcome) {
    if (outcome.end == SingleUpgradeEnd::NoSelection || outcome.end == SingleUpgradeEnd::NoDevice)
        return;
    const std::optional<DeviceInfo> device = table.findByIp(outcome.deviceIp);
    std::vector<DeviceInfo> devices;
    if (device) devices.push_back(*device);
    const bool delivered = outcome.end == SingleUpgradeEnd::Delivered;
    m_record->begin()->add(
        VerifyTargetBuilder(devices, ProductTypeTable(ProfileFile::SetupIni()))
            .make(outcome.deviceIp, delivered, delivered ? outcome.handOffTick : m_clock->tickMs()));
    refresh();
}

void VerifyUpgradeItem::refresh() {
    m_action->setEnabled(m_record->delivered());
}

VerifyUpgradeParts VerifyUpgradeItem::realParts() const {
    VerifyUpgradeParts parts;
    parts.clock = m_clock;
    const VerifyEndpoints endpoints = m_endpoints();
    parts.options.broadcast = endpoints.broadcast;
    const int seconds = ProfileFile::SetupIni().readInt(kSettingsSection, kSecondsKey,
                                                        int(kDefaultVerifySeconds));
    parts.options.deadlineMs = std::uint32_t(std::clamp(seconds, 1, kMaxSeconds)) * 1000u;
    parts.openTransport = [endpoints](std::string& failure) -> std::shared_ptr<VerifyTransport> {
        return UdpVerifyTransport::Open(endpoints, failure);
    };
    return parts;
}

void VerifyUpgradeItem::open() {
    refresh();
    if (!m_record->delivered()) return;
    VerifyUpgradeDialog dialog(m_appName, m_record->lastTargets(),
                               m_parts ? m_parts() : realParts(), m_saveFiles, m_messages,
                               m_window);
    m_dialog = &dialog;
    dialog.exec();
    m_dialog = nullptr;
}
