/*
 * Shows how the devices of an upgrade run come back, and ties that to the main window's menu.
 * VerifyUpgradeItem owns one verification at a time: a batch or a single upgrade starts it,
 * replacing the earlier one, and targets reach it through its adder until it is closed. Its
 * signals drive the item's status text, its end summary and the reports of verified versions.
 * VerifyUpgradeDialog only refers to the verification and redraws its rows on the same signals, so
 * it must be gone before the verification is. Both use a timer for the seconds left, which change
 * without a signal.
 */
#include "ui/upgrade/verify_upgrade_dialog.h"
#include "ui/widgets/tree_rows_text.h"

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
#include "verify/batch_target_recorder.h"
#include "inventory/device_csv.h"
#include "discovery/device_table.h"
#include "ui/widgets/save_file_chooser.h"
#include "ui/platform/ui_handoff.h"
#include "ui/upgrade/verdict_look.h"
#include "upgrade/single_device_upgrade.h"
#include "verify/upgrade_verifier.h"

namespace {

// The values index kHeadings, the list's columns and the cells of an exported line alike, so a new
// column needs its heading at the same position, and kColumnCount must stay last.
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
// The export's column names too, so marked for translation only where shown.
const char* const kHeadings[kColumnCount] = {
    QT_TRANSLATE_NOOP("VerifyUpgradeDialog", "Address"),
    QT_TRANSLATE_NOOP("VerifyUpgradeDialog", "MAC"),
    QT_TRANSLATE_NOOP("VerifyUpgradeDialog", "Product Type"),
    QT_TRANSLATE_NOOP("VerifyUpgradeDialog", "Before"),
    QT_TRANSLATE_NOOP("VerifyUpgradeDialog", "Expected"),
    QT_TRANSLATE_NOOP("VerifyUpgradeDialog", "Now"),
    QT_TRANSLATE_NOOP("VerifyUpgradeDialog", "Verdict"),
    QT_TRANSLATE_NOOP("VerifyUpgradeDialog", "Seconds")};

// Stands in the verdict cell until a result arrives. Copy and export read the cells, so it appears
// there too.
constexpr char kWaiting[] = "waiting";
constexpr char kSilent[] = "(silent)";
constexpr char kExportCaption[] = "Export Verification";
constexpr char kExportFilter[] = "CSV files (*.csv);;All files (*)";
constexpr char kExportName[] = "verification.csv";
constexpr int kTimeLeftPeriodMs = 500;

constexpr char kSettingsSection[] = "Verify Upgrade";
constexpr char kSecondsKey[] = "Seconds";
constexpr char kSettleKey[] = "Settle";
// One day. In milliseconds that is 86,400,000, which still fits the 32-bit option fields.
constexpr int kMaxSeconds = 86400;

// Texts from devices and setup.ini as shown: bytes that are not UTF-8 as replacement marks.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Not upgraded: an error where the upgrade did not take, a warning where nothing was decided.
VerdictLook LookOf(UpgradeVerdict verdict) {
    switch (verdict) {
        case UpgradeVerdict::Upgraded:
            return VerdictLook::Plain;
        case UpgradeVerdict::Stopped:
        case UpgradeVerdict::NotVerified:
            return VerdictLook::Warning;
        // Every verdict not named above lands here, so a newly added one shows as an error until
        // it gets its own case.
        default:
            return VerdictLook::Error;
    }
}

// One decimal, with a point in any locale: 12.34 gives "12.3".
QString Seconds(double seconds) {
    return QString::number(seconds, 'f', 1);
}

}  // namespace

// Opening has an effect on the verification: if it is stopped, the constructor resumes it. The
// verification is held by reference and must outlive the dialog.
VerifyUpgradeDialog::VerifyUpgradeDialog(const std::string& appName,
                                         UpgradeVerification& verification,
                                         std::shared_ptr<Clock> clock,
                                         std::shared_ptr<SaveFileChooser> saveFiles,
                                         std::shared_ptr<MessageBoxService> messages,
                                         QWidget* parent)
    : QDialog(parent),
      m_verification(verification),
      m_clock(std::move(clock)),
      m_saveFiles(std::move(saveFiles)),
      m_messages(std::move(messages)) {
    setObjectName(QStringLiteral("verifyUpgradeDialog"));
    setWindowTitle(Text(appName));

    auto* heading =
        new QLabel(tr("Whether each device of the last upgrade came back on its product "
                      "type's version:"),
                   this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("verifyList"));
    m_list->setColumnCount(kColumnCount);
    QStringList headings;
    for (const char* h : kHeadings) headings << tr(h);
    m_list->setHeaderLabels(headings);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAllColumnsShowFocus(true);
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(kAddressColumn, 120);
    m_list->setColumnWidth(kMacColumn, 130);
    m_list->setColumnWidth(kVerdictColumn, 100);
    // The list has the focus when the copy keys are pressed, so eventFilter() has to watch it
    // rather than the dialog.
    m_list->installEventFilter(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("verifyStatus"));
    m_stopButton = new QPushButton(tr("Stop"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_exportButton = new QPushButton(tr("Export..."), this);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    // Push buttons in a QDialog are auto-default, so Enter in the list would otherwise press one
    // of them, such as Stop.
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
    // Connected before the resume and the first fill below, so no change after that point is
    // missed. The number in the signal is both the index in rows() and the index of the list item.
    connect(&m_verification, &UpgradeVerification::rowAdded, this, [this](int row) {
        addRow(row);
        showStatus();
    });
    connect(&m_verification, &UpgradeVerification::rowChanged, this, [this](int row) {
        showRow(row);
        showStatus();
    });
    connect(&m_verification, &UpgradeVerification::ended, this, &VerifyUpgradeDialog::showStatus);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &VerifyUpgradeDialog::showStatus);
    // The time left runs down between signals, so the status line is also redrawn on a timer.
    m_timer->start(kTimeLeftPeriodMs);

    if (!m_verification.running() && m_verification.anyStopped()) m_verification.resume();
    // Filled after the resume, so the cells show the state it leaves. A row that a signal has
    // already added is only redrawn, because addRow() creates just the items that are lacking.
    for (int row = 0; row < int(m_verification.rows().size()); ++row) addRow(row);
    showStatus();
}

// Creates items until the index exists, then fills that one. With an empty list, row 2 makes three
// items and writes texts only into the third; the others wait for their own call. The list owns
// the items.
void VerifyUpgradeDialog::addRow(int row) {
    while (m_list->topLevelItemCount() <= row) new QTreeWidgetItem(m_list);
    showRow(row);
}

void VerifyUpgradeDialog::showRow(int row) {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item || row >= int(m_verification.rows().size())) return;
    const UpgradeVerification::Row& r = m_verification.rows()[std::size_t(row)];
    QString address = Text(r.target.address);
    // A device followed to another address shows where it answers now.
    if (r.seen && r.seen->address != r.target.address)
        address += QStringLiteral(" -> ") + Text(r.seen->address);
    item->setText(kAddressColumn, address);
    item->setText(kMacColumn, Text(r.target.mac));
    item->setText(kProductTypeColumn, Text(r.target.productType));
    item->setText(kBeforeColumn, Text(r.target.before.value_or(std::string())));
    item->setText(kExpectedColumn, Text(r.target.expected));
    // A result takes precedence over the last observation for the last three cells; the
    // observation then counts only for the address above.
    if (r.result) {
        // A conflict has no one version to show: what answered instead.
        item->setText(kNowColumn, !r.result->detail.empty() ? Text(r.result->detail)
                                  : r.result->after         ? Text(*r.result->after)
                                                            : QString());
        item->setText(kVerdictColumn, Text(std::string(UpgradeVerdictName(r.result->verdict))));
        ShowVerdictLook(*item, kVerdictColumn, LookOf(r.result->verdict));
        item->setText(kSecondsColumn, Seconds(r.result->seconds));
        return;
    }
    // Three states: empty while nothing was observed, "(silent)" for an observation without a
    // version, else the version seen last.
    item->setText(kNowColumn, !r.seen       ? QString()
                              : r.seen->now ? Text(*r.seen->now)
                                            : QString::fromLatin1(kSilent));
    item->setText(kVerdictColumn, QString::fromLatin1(kWaiting));
    // Clears the colour and icon too, since a row drawn with a verdict before, such as a stopped
    // one that is verified again, would keep them.
    ShowVerdictLook(*item, kVerdictColumn, VerdictLook::Plain);
    item->setText(kSecondsColumn, QString());
}

// Redraws the status line from scratch, so it may be called at any time and in any number. A
// failure text goes before the running text, and that before the final counts.
void VerifyUpgradeDialog::showStatus() {
    const std::vector<UpgradeVerification::Row>& rows = m_verification.rows();
    const std::size_t upgraded = std::size_t(
        std::count_if(rows.begin(), rows.end(), [](const UpgradeVerification::Row& row) {
            return row.result && row.result->verdict == UpgradeVerdict::Upgraded;
        }));
    const std::size_t awaited = m_verification.awaitedCount();
    // Deadlines are ticks of the verification's own clock, so the clock given to the constructor
    // must be that one; open() passes it.
    const std::int64_t leftMs = m_verification.leftMs(m_clock->tickMs());
    // Set before the early returns below, so the button is right in each of the three cases.
    m_stopButton->setEnabled(m_verification.running());
    if (!m_verification.failure().isEmpty()) {
        m_status->setText(tr("Cannot verify: ") + m_verification.failure());
        return;
    }
    if (m_verification.running()) {
        // The seconds are rounded up, so 1 ms left still shows as 1 s and 2001 ms as 3 s; 0
        // appears only when no time is left.
        m_status->setText(tr("Verifying: %1 of %2 awaited, %3 s left.")
                              .arg(awaited)
                              .arg(rows.size())
                              .arg((leftMs + 999) / 1000));
        return;
    }
    m_status->setText(m_verification.anyStopped()
                          ? tr("Stopped: %1 of %2 upgraded.").arg(upgraded).arg(rows.size())
                          : tr("Done: %1 of %2 upgraded.").arg(upgraded).arg(rows.size()));
}

void VerifyUpgradeDialog::stop() {
    m_verification.stop();
}

void VerifyUpgradeDialog::reject() {
    // Closing only hides the rows: the verification goes on, shown in the main window.
    m_timer->stop();
    // Emits finished(), on which open() has the dialog deleted later. Until then the object still
    // exists, hidden.
    QDialog::reject();
}

QString VerifyUpgradeDialog::copyText() const {
    return TreeRowsText(*m_list, kColumnCount);
}

// Builds the export from the list's cells, so it holds what the operator sees, "waiting" and
// replacement marks included. Only the headings differ: they are taken untranslated from
// kHeadings, so the column names stay the same in each language.
std::string VerifyUpgradeDialog::csvText() const {
    const auto line = [](const QStringList& cells) {
        std::string text;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0) text += ',';
            // The order matters: quoting comes last, so it also covers whatever SpreadsheetSafe
            // changed in the cell.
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
    const std::optional<QString> path =
        m_saveFiles->choose(this, QString::fromLatin1(kExportCaption),
                            QDir::current().filePath(QString::fromLatin1(kExportName)),
                            QString::fromLatin1(kExportFilter));
    // No path means the choice was cancelled: nothing is written and no message appears.
    if (!path) return;
    // The text is built only now, after the file was chosen, so rows that changed in the meantime
    // are exported in their new state.
    if (!ReplacePrivateFile(QFile::encodeName(*path).toStdString(), csvText()))
        m_messages->show("Could not save the verification to " + path->toStdString() + ".");
}

bool VerifyUpgradeDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(copyText());
        // Consumes the key. Passed on, it would reach the view's own copy, which puts only the
        // current cell on the clipboard.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Reads the deadline and settle times in seconds and returns milliseconds. Both are clamped to 1
// to 86400 before the cast to unsigned: 0 or -5 becomes 1000 ms, where a negative number would
// otherwise wrap to a huge one.
VerifyOptions ReadVerifyUpgradeOptions(const ProfileFile& setup) {
    VerifyOptions options;
    const int seconds = setup.readInt(kSettingsSection, kSecondsKey, int(kDefaultVerifySeconds));
    options.deadlineMs = std::uint32_t(std::clamp(seconds, 1, kMaxSeconds)) * 1000u;
    const int settle =
        setup.readInt(kSettingsSection, kSettleKey, int(kDefaultVerifySettleSeconds));
    options.settleMs = std::uint32_t(std::clamp(settle, 1, kMaxSeconds)) * 1000u;
    return options;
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
    m_action = new QAction(tr("Verify Upgrade..."), this);
    m_action->setObjectName(QStringLiteral("verifyUpgradeAction"));
    // Stays disabled until refresh() finds a run that handed some target its configuration.
    m_action->setEnabled(false);
    connect(m_action, &QAction::triggered, this, &VerifyUpgradeItem::open);
    actionMenu->insertAction(before, m_action);
    m_statusTimer = new QTimer(this);
    m_statusTimer->setInterval(kTimeLeftPeriodMs);
    connect(m_statusTimer, &QTimer::timeout, this, &VerifyUpgradeItem::showStatus);
}

// Rounds the time up as the dialog does: with 3 of 8 rows awaited and 4200 ms left it reads
// "Verifying: 3 of 8 awaited, 5 s left".
QString VerifyUpgradeItem::runningText(const UpgradeVerification& verification,
                                       std::uint32_t now) {
    return tr("Verifying: %1 of %2 awaited, %3 s left")
        .arg(verification.awaitedCount())
        .arg(verification.rows().size())
        .arg((verification.leftMs(now) + 999) / 1000);
}

// Only the first count carries the total. For six rows with counts 5 and 1, the text has "5 of 6"
// with the first verdict's name, then "1" with the second's.
QString VerifyUpgradeItem::endText(const UpgradeVerification& verification) {
    QStringList counts;
    for (const auto& [verdict, count] : verification.verdictCounts()) {
        const QString name = Text(std::string(UpgradeVerdictName(verdict)));
        counts << (counts.isEmpty()
                       ? tr("%1 of %2 %3").arg(count).arg(verification.rows().size()).arg(name)
                       : tr("%1 %2").arg(count).arg(name));
    }
    return tr("Verification: %1").arg(counts.join(QStringLiteral(", ")));
}

// Starts and stops the timer that calls it, so ticks come only while there is a countdown to show.
// Otherwise it emits an empty text, which takes the place of the last countdown.
void VerifyUpgradeItem::showStatus() {
    // Only a run that delivered has anything to verify (the item is enabled then too).
    const bool shown = m_verification && m_verification->running() && m_verification->delivered();
    if (shown && !m_statusTimer->isActive()) m_statusTimer->start();
    if (!shown) m_statusTimer->stop();
    emit statusChanged(shown ? runningText(*m_verification, m_verification->clock()->tickMs())
                             : QString());
}

void VerifyUpgradeItem::onEnded() {
    // Goes first, so the running text is brought up to date before the summary is sent.
    showStatus();
    if (m_verification && m_verification->delivered() && !m_verification->rows().empty())
        emit verificationEnded(endText(*m_verification));
}

// Takes effect for the next dialog opened; one already open keeps the chooser it was given.
void VerifyUpgradeItem::setSaveFileChooser(std::shared_ptr<SaveFileChooser> chooser) {
    m_saveFiles = std::move(chooser);
}

// Reads the options and endpoints anew for each verification, so changed settings count from the
// next run on.
VerifyUpgradeParts VerifyUpgradeItem::realParts(VerifyTransportOpener opener) const {
    VerifyUpgradeParts parts;
    parts.clock = m_clock;
    const VerifyEndpoints endpoints = m_endpoints();
    parts.options = ReadVerifyUpgradeOptions(ProfileFile::SetupIni());
    // Must follow the line above, which replaces the whole options object.
    parts.options.broadcast = endpoints.broadcast;
    // Captures copies, because the transport is opened on the worker thread, after this method has
    // returned.
    parts.openTransport = [endpoints, opener = std::move(opener)](std::string& failure) {
        return opener(endpoints, failure);
    };
    return parts;
}

UpgradeVerification& VerifyUpgradeItem::startVerification(VerifyTransportOpener opener) {
    // The earlier run's verification ends with it, and so does its dialog.
    delete m_dialog;
    // Must come after the dialog, which holds a reference to this object.
    delete m_verification;
    // When m_parts is set, it supplies the clock, transport and options, and the opener passed in
    // goes unused.
    m_verification =
        new UpgradeVerification(m_parts ? m_parts() : realParts(std::move(opener)), this);
    connect(m_verification, &UpgradeVerification::rowAdded, this, &VerifyUpgradeItem::refresh);
    connect(m_verification, &UpgradeVerification::rowAdded, this, &VerifyUpgradeItem::showStatus);
    connect(m_verification, &UpgradeVerification::rowChanged, this,
            &VerifyUpgradeItem::showStatus);
    // Passes on the version a device answered with. Changes without a result, or with one that has
    // no version, are skipped. The address sent is the target's own, even if the device now
    // answers at another.
    connect(m_verification, &UpgradeVerification::rowChanged, this, [this](int row) {
        const UpgradeVerification::Row& r = m_verification->rows()[std::size_t(row)];
        if (!r.result || !r.result->after) return;
        // A conflict cannot tell who answered; the other verdicts with an answer saw it.
        const UpgradeVerdict verdict = r.result->verdict;
        if (verdict == UpgradeVerdict::Upgraded || verdict == UpgradeVerdict::Unchanged ||
            verdict == UpgradeVerdict::OtherVersion)
            emit versionVerified(r.target.mac, r.target.address, *r.result->after);
    });
    connect(m_verification, &UpgradeVerification::ended, this, &VerifyUpgradeItem::onEnded);
    // No target has been added yet, so this sends the empty text and stops a timer left running by
    // the earlier verification.
    showStatus();
    return *m_verification;
}

// Starts a new verification and returns the observer that feeds it. The recorder gets only the
// adder, not the verification, so it may outlive it. The clock must count the same ticks as the
// verification's clock, since deadlines follow from the hand-off ticks.
std::shared_ptr<BatchHandOffObserver> VerifyUpgradeItem::beginBatch(
    const std::vector<DeviceInfo>& devices, const ProductTypeTable& productTypes,
    std::shared_ptr<Clock> clock, VerifyTransportOpener opener) {
    return std::make_shared<BatchTargetRecorder>(VerifyTargetBuilder(devices, productTypes),
                                                 std::move(clock),
                                                 startVerification(std::move(opener)).adder());
}

// Call when the run has ended, or the worker goes on waiting for more targets. Closing does not
// end the verification: rows without a verdict are still awaited.
void VerifyUpgradeItem::endBatch() {
    if (m_verification) m_verification->close();
    refresh();
}

// Treats a single upgrade as a run of one target: start, add, close, in that order. With no
// opener, no selection or no device it returns first, and the earlier verification stays as it is.
void VerifyUpgradeItem::recordSingle(const DeviceTable& table, const SingleUpgradeOutcome& outcome,
                                     const VerifyTransportOpener& opener) {
    if (!opener || outcome.end == SingleUpgradeEnd::NoSelection ||
        outcome.end == SingleUpgradeEnd::NoDevice)
        return;
    const std::optional<DeviceInfo> device = table.findByIp(outcome.deviceIp);
    // Stays empty if the table no longer holds the device; a target is still made from the address
    // alone.
    std::vector<DeviceInfo> devices;
    if (device) devices.push_back(*device);
    const bool delivered = outcome.end == SingleUpgradeEnd::Delivered;
    UpgradeVerification& verification = startVerification(opener);
    // An upgrade that was not delivered has no hand-off tick to use, so the present time is taken.
    verification.adder()(VerifyTargetBuilder(devices, ProductTypeTable(ProfileFile::SetupIni()))
                             .make(outcome.deviceIp, delivered,
                                   delivered ? outcome.handOffTick : m_clock->tickMs()));
    verification.close();
}

// m_delivered is only ever set here, not cleared, so the action stays enabled when a later run
// delivers nothing.
void VerifyUpgradeItem::refresh() {
    if (m_verification && m_verification->delivered()) m_delivered = true;
    m_action->setEnabled(m_delivered);
}

void VerifyUpgradeItem::open() {
    refresh();
    if (!m_verification || !m_delivered) return;
    // One that was closed waits for its deletion; a new one shows the verification now.
    if (m_dialog && !m_dialog->isVisible()) m_dialog = nullptr;
    if (!m_dialog) {
        m_dialog = new VerifyUpgradeDialog(m_appName, *m_verification, m_verification->clock(),
                                           m_saveFiles, m_messages, m_window);
        // Not modal: the window goes on while it is up, and it goes when closed.
        m_dialog->setModal(false);
        // Deleted later rather than at once, because finished() is emitted from within the
        // dialog's own reject().
        connect(m_dialog, &QDialog::finished, m_dialog, &QObject::deleteLater);
        // Opened on a stopped verification it began verifying again.
        showStatus();
    }
    // Also reached for a dialog that is already up, which is brought to the front instead of a
    // second one being made.
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}
