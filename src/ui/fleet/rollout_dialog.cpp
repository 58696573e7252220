/*
 * Chooses target devices, sends them an upgrade and follows each one towards a verdict.
 * chooseTargets builds m_targets from the candidates and the fleet store; start checks who answers
 * at those addresses, then sets up the verification, the run's record and the batch job that
 * sends. Row news comes through m_handoff to the list, while a timer drives tick, which notices
 * first the end of the sending, then the end of the verification, and calls finish. Row i of the
 * list, m_targets[i] and row i of m_rollout are the same device, so the three must keep one order.
 */
#include "ui/fleet/rollout_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "app/address.h"
#include "app/message_box_service.h"
#include "app/paths.h"
#include "batch/batch_device_source.h"
#include "batch/batch_settings.h"
#include "batch/batch_upgrade_command.h"
#include "batch/batch_upgrade_job.h"
#include "discovery/device_table.h"
#include "inventory/run_origin.h"
#include "inventory/store_time_text.h"
#include "ui/fleet/rollout_bar.h"
#include "ui/platform/qt_message_box_service.h"
#include "ui/platform/ui_handoff.h"
#include "ui/upgrade/verdict_look.h"
#include "ui/upgrade/verify_upgrade_dialog.h"
#include "upgrade/client_upgrade_delivery.h"
#include "upgrade/ping_reachability_probe.h"
#include "upgrade/product_type_table.h"
#include "verify/udp_verify_transport.h"

namespace {

// A rollout's own working files: a Batch Upgrade of the main window may run beside it.
constexpr char kJobFile[] = "rollout-up.tmp";
constexpr char kConfigPathList[] = "rollout-cfg_file_path.txt";
constexpr char kLogFile[] = "rollout.txt";

constexpr int kMaxCanary = 100000;
constexpr int kMaxFailures = 100000;
// A day; in milliseconds that is 86,400,000, which fits the 32-bit deadline that start computes.
constexpr int kMaxVerifySeconds = 86400;
// How long the targets' addresses are given to say who answers there.
constexpr std::uint32_t kIdentityWaitMs = 1000;

// The order must match the column constants, since cells are written by constant and headings by
// position. The macro only marks the texts; the constructor translates them with tr().
const char* const kHeadings[RolloutDialog::kColumns] = {
    QT_TRANSLATE_NOOP("RolloutDialog", "Address"),
    QT_TRANSLATE_NOOP("RolloutDialog", "MAC"),
    QT_TRANSLATE_NOOP("RolloutDialog", "Product Type"),
    QT_TRANSLATE_NOOP("RolloutDialog", "Before"),
    QT_TRANSLATE_NOOP("RolloutDialog", "Expected"),
    QT_TRANSLATE_NOOP("RolloutDialog", "Line"),
    QT_TRANSLATE_NOOP("RolloutDialog", "Verdict"),
    QT_TRANSLATE_NOOP("RolloutDialog", "Now")};

// Texts from devices and setup.ini as shown: bytes that are not UTF-8 as replacement marks.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The first rule that matches decides: a verdict, then a failed line, then a target never reached.
// Without a verdict or a failed line a row stays plain while the run goes on, because its turn may
// still come.
VerdictLook LookOf(const RolloutRow& row, bool runOver) {
    if (row.result) {
        switch (row.result->verdict) {
            case UpgradeVerdict::Upgraded:
                return VerdictLook::Plain;
            case UpgradeVerdict::Stopped:
            case UpgradeVerdict::NotVerified:
                // For these two verdicts the line decides: a failed line makes the row an error, a
                // successful line or none at all makes it a warning.
                return row.line && !row.line->successful() ? VerdictLook::Error
                                                           : VerdictLook::Warning;
            default:
                return VerdictLook::Error;
        }
    }
    if (row.line && !row.line->successful()) return VerdictLook::Error;
    if (!row.reached && runOver) return VerdictLook::Warning;
    return VerdictLook::Plain;
}

QSpinBox* SpinBox(const char* name, int minimum, int maximum, int value) {
    auto* box = new QSpinBox;
    box->setObjectName(QString::fromLatin1(name));
    // The range goes in before the value: a new QSpinBox stops at 99, so a value of 300 set first
    // would be cut to 99.
    box->setRange(minimum, maximum);
    box->setValue(std::clamp(value, minimum, maximum));
    return box;
}

}  // namespace

// The parts start uses when the hooks give none. Probe and delivery are factories, not objects,
// because they need the message box service that start builds for each run.
RolloutParts RolloutParts::Real() {
    RolloutParts parts;
    parts.makeProbe = [](MessageBoxService& boxes) {
        return std::make_shared<PingReachabilityProbe>(boxes);
    };
    parts.makeDelivery = [](MessageBoxService& boxes) {
        return std::make_shared<ClientUpgradeDelivery>(boxes);
    };
    parts.clock = std::make_shared<SteadyClock>();
    parts.openVerifyTransport = UdpVerifyTransport::Opener();
    return parts;
}

// Builds the widgets, connects them and ends with chooseTargets, which needs the list, the note
// and the Start button to exist. The dialog deletes itself with deleteLater, in reject or in
// finish, so it has to be created with new.
RolloutDialog::RolloutDialog(std::vector<RolloutCandidate> candidates, RecordingChoice choice,
                             ProfileFile setup, std::shared_ptr<MessageBoxService> messages,
                             RolloutHooks hooks, QWidget* parent)
    : QDialog(parent),
      m_candidates(std::move(candidates)),
      m_choice(std::move(choice)),
      m_setup(std::move(setup)),
      m_messages(std::move(messages)),
      m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("rolloutDialog"));
    setWindowTitle(tr("Rollout"));
    setWindowFlag(Qt::Window);

    const std::size_t selectedCount = std::size_t(std::count_if(
        m_candidates.begin(), m_candidates.end(), [](const auto& c) { return c.selected; }));
    m_selected = new QRadioButton(tr("The selected devices"));
    m_selected->setObjectName(QStringLiteral("selectedTargets"));
    m_outdated = new QRadioButton(tr("The outdated devices of product type:"));
    m_outdated->setObjectName(QStringLiteral("outdatedTargets"));
    m_productType = new QComboBox;
    m_productType->setObjectName(QStringLiteral("rolloutProductType"));
    std::set<std::string> types;
    for (const RolloutCandidate& c : m_candidates)
        if (c.outdated) types.insert(c.productType);
    for (const std::string& type : types) m_productType->addItem(Text(type), Text(type));
    (selectedCount > 0 ? m_selected : m_outdated)->setChecked(true);

    // The pacing as the Batch Upgrade Setting section holds it, for this run only.
    const BatchSettings batch = LoadBatchSettings(m_setup);
    const VerifyOptions verify = ReadVerifyUpgradeOptions(m_setup);
    m_canary = SpinBox("canarySize", 0, kMaxCanary, 1);
    // The special text replaces the number at the minimum, so 0 reads as "none" here and as
    // "never" below; value() still gives 0.
    m_canary->setSpecialValueText(tr("none"));
    m_maxFailures = SpinBox("maxFailures", 0, kMaxFailures, 3);
    m_maxFailures->setSpecialValueText(tr("never"));
    // Whole seconds, rounded down: 2500 ms shows as 2, and 500 ms gives 0, which SpinBox raises to
    // 1. start turns the number back into milliseconds for this run.
    m_verifySeconds =
        SpinBox("verifySeconds", 1, kMaxVerifySeconds, int(verify.deadlineMs / 1000));
    m_verifySeconds->setSuffix(tr(" s"));
    m_pingCount = SpinBox("pingCount", kBatchMinPingCount, kBatchMaxPingCount, batch.pingCount);
    m_maxDownload = SpinBox("maxDownloadNum", kBatchMinMaxDownloadNum, kBatchMaxMaxDownloadNum,
                            batch.maxDownloadNum);
    m_interval =
        SpinBox("downloadInterval", kBatchMinWaitTime, kBatchMaxWaitTime, batch.waitTime);
    m_interval->setSuffix(tr(" s"));

    auto* typeLine = new QHBoxLayout;
    typeLine->addWidget(m_outdated);
    typeLine->addWidget(m_productType, 1);
    auto* form = new QFormLayout;
    form->addRow(tr("Canary size:"), m_canary);
    form->addRow(tr("Safety stop after failures in a row:"), m_maxFailures);
    form->addRow(tr("Verification deadline:"), m_verifySeconds);
    form->addRow(tr("Ping Count:"), m_pingCount);
    form->addRow(tr("Max download Number:"), m_maxDownload);
    form->addRow(tr("Download Interval:"), m_interval);

    m_note = new QLabel;
    m_note->setObjectName(QStringLiteral("targetsNote"));
    m_note->setWordWrap(true);
    m_startButton = new QPushButton(tr("Start"));
    m_startButton->setObjectName(QStringLiteral("startButton"));

    m_list = new QTreeWidget;
    m_list->setObjectName(QStringLiteral("rolloutList"));
    m_list->setColumnCount(kColumns);
    QStringList headings;
    for (const char* h : kHeadings) headings << tr(h);
    m_list->setHeaderLabels(headings);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAllColumnsShowFocus(true);
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(kAddress, 120);
    m_list->setColumnWidth(kMac, 130);
    m_list->setColumnWidth(kLine, 130);

    m_bar = new RolloutBar;
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("rolloutStatus"));
    m_waitBar = new QProgressBar;
    m_waitBar->setObjectName(QStringLiteral("waitBar"));
    m_waitBar->setTextVisible(false);
    // A range of 0 to 0 would make Qt show a busy animation, so an idle bar spans 0 to 1;
    // showState keeps the maximum at 1 or more for the same reason.
    m_waitBar->setRange(0, 1);
    m_waitBar->setValue(0);
    m_stopButton = new QPushButton(tr("Stop"));
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_pauseButton = new QPushButton(tr("Pause"));
    m_pauseButton->setObjectName(QStringLiteral("pauseButton"));
    m_closeButton = new QPushButton(tr("Close"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    // Push buttons in a QDialog are auto-default; without this, Enter in a spin box could press
    // one of them, Start included.
    for (QPushButton* button : {m_startButton, m_stopButton, m_pauseButton, m_closeButton})
        button->setAutoDefault(false);
    m_stopButton->setEnabled(false);
    m_pauseButton->setEnabled(false);

    auto* startLine = new QHBoxLayout;
    startLine->addWidget(m_note, 1);
    startLine->addWidget(m_startButton);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_pauseButton);
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_selected);
    layout->addLayout(typeLine);
    layout->addLayout(form);
    layout->addLayout(startLine);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_bar);
    layout->addWidget(m_waitBar);
    layout->addLayout(buttons);
    resize(900, 560);

    // The two radio buttons exclude each other, so this one's toggled signal covers a change of
    // either.
    connect(m_selected, &QRadioButton::toggled, this, &RolloutDialog::chooseTargets);
    connect(m_productType, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_outdated->isChecked()) m_outdated->setChecked(true);
        chooseTargets();
    });
    connect(m_startButton, &QPushButton::clicked, this, &RolloutDialog::start);
    connect(m_stopButton, &QPushButton::clicked, this, [this] {
        if (m_runEnded) {
            // The run is over: Stop ends the verification that goes on after it.
            if (m_rollout) m_rollout->stopVerification();
        } else if (m_ticker) {
            m_stopPressed = true;
            m_ticker->pressStop();
        }
        showState();
    });
    connect(m_pauseButton, &QPushButton::clicked, this, [this] {
        if (m_ticker) m_ticker->pressPause();
        showState();
    });
    connect(m_closeButton, &QPushButton::clicked, this, &RolloutDialog::reject);

    m_timer = new QTimer(this);
    m_timer->setInterval(BatchRunControl::kTimerPeriodMs);
    connect(m_timer, &QTimer::timeout, this, &RolloutDialog::tick);
    chooseTargets();
}

// A dialog that was never started has neither handoff nor job, so both are tested. The handoff is
// abandoned first, before the job is told to stop.
RolloutDialog::~RolloutDialog() {
    if (m_handoff) m_handoff->abandon();
    // A run still going is let go: it ends at its next check with nothing more shown.
    if (m_job) m_job->requestStop();
    m_command.reset();
}

// Rebuilds the targets, the note and the list from the current choice. Once started() holds it
// does nothing, because the rows then belong to the rollout.
void RolloutDialog::chooseTargets() {
    if (started()) return;
    m_targets.clear();
    QStringList refused;
    // The candidates in the run's order: the selection as listed, the outdated ones by address.
    std::vector<const RolloutCandidate*> chosen;
    const std::string type = m_productType->currentData().toString().toStdString();
    for (const RolloutCandidate& c : m_candidates) {
        if (m_selected->isChecked() ? c.selected : (c.outdated && c.productType == type))
            chosen.push_back(&c);
    }
    if (m_outdated->isChecked())
        std::stable_sort(chosen.begin(), chosen.end(),
                         [](const auto* a, const auto* b) { return a->address < b->address; });
    // Two devices last seen at one address: which one answers there cannot be told.
    std::unordered_map<std::uint32_t, int> holders;
    // Every candidate with an address is counted, not only the chosen ones: if a chosen device
    // shares its address with one that is not chosen, the count is 2 and the chosen one is left
    // out as well.
    for (const RolloutCandidate& c : m_candidates)
        if (c.address != 0) ++holders[c.address];

    // The store is opened only when there is something to look up. If it does not open, each
    // chosen device falls into the first refusal below, and a message from the store ends the list
    // of reasons.
    FleetStore::Opened opened;
    if (!chosen.empty()) opened = OpenFleetStoreForReading(m_choice);
    std::set<std::uint32_t> taken;
    for (const RolloutCandidate* c : chosen) {
        const std::optional<StoredDevice> device =
            opened.store ? opened.store->device(c->key) : std::nullopt;
        const QString name = Text(c->key);
        if (!device || c->address == 0) {
            refused << tr("%1 has no IPv4 address to send to").arg(name);
        } else if (holders[c->address] > 1 || !taken.insert(c->address).second) {
            refused << tr("%1 shares its last address %2 with another device")
                           .arg(name, Text(NumberToAddress(c->address)));
        } else {
            m_targets.push_back(device->identity);
        }
    }
    if (!opened.message.empty()) refused << Text(opened.message);
    m_leftOut = refused;
    showNote();
    m_startButton->setEnabled(!m_targets.empty());
    showTargets();
}

void RolloutDialog::showNote() {
    m_note->setText(m_leftOut.isEmpty()
                        ? tr("%n target(s).", nullptr, int(m_targets.size()))
                        : tr("%n target(s); left out: ", nullptr, int(m_targets.size())) +
                              m_leftOut.join(QStringLiteral("; ")));
}

// One item for each target, in the order of m_targets. showRow finds its item by that index, so
// sorting or filtering the list would put news on the wrong row.
void RolloutDialog::showTargets() {
    m_list->clear();
    const ProductTypeTable table(m_setup);
    const VerifyTargetBuilder builder(m_targets, table);
    for (const DeviceInfo& device : m_targets) {
        const VerifyTarget target = builder.make(FieldText(device.ip_address), false, 0);
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(kAddress, Text(target.address));
        item->setText(kMac, Text(target.mac));
        item->setText(kProductType, Text(target.productType));
        item->setText(kBefore, Text(target.before.value_or("")));
        item->setText(kExpected, Text(target.expected));
    }
}

// Holds a value in every case; start relies on that when it dereferences the result.
std::optional<BatchPacing> RolloutDialog::pacing() const {
    return BatchPacing{m_pingCount->value(), m_maxDownload->value(), m_interval->value()};
}

// The steps that can turn the rollout down come first: another one running, no transport, no
// target left after the identity check, a refusal by prepare. Handoff, rollout, recorder and job
// are made only after these, so a false return leaves no new run behind.
bool RolloutDialog::start() {
    if (started() || m_targets.empty()) return false;
    // One rollout at a time: its working files and its verification are the process's.
    static QPointer<RolloutDialog> running;
    // The pointer clears itself when that dialog is deleted, and a finished one no longer blocks.
    // The running one may have been closed, which only hides it, so it is shown again as well as
    // raised.
    if (running && running != this && !running->finished()) {
        m_messages->show(tr("A rollout is running already.").toStdString());
        running->show();
        running->raise();
        return false;
    }
    RolloutParts parts = m_hooks.parts ? m_hooks.parts() : RolloutParts::Real();
    const RunPaths paths = RunPaths::Resolve();
    const BatchJobFiles files{m_setup, paths.workingFile(kJobFile),
                              paths.workingFile(kConfigPathList), paths.workingFile(kLogFile)};
    const VerifyEndpoints endpoints = m_hooks.endpoints ? m_hooks.endpoints() : VerifyEndpoints{};
    std::string failure;
    std::shared_ptr<VerifyTransport> transport =
        parts.openVerifyTransport ? parts.openVerifyTransport(endpoints, failure) : nullptr;
    if (!transport) {
        m_messages->show(tr("Cannot verify: %1").arg(Text(failure)).toStdString());
        return false;
    }
    // The store's addresses may be stale: a target whose address another device answers
    // from now is left out, so that its configuration never reaches that one.
    const std::vector<std::string> others =
        OthersAnsweringAt(*transport, m_targets, kIdentityWaitMs);
    std::vector<DeviceInfo> confirmed;
    // others runs parallel to m_targets: an empty entry keeps the target, any other text is who
    // answers there and moves the target to the note.
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        if (others[i].empty()) {
            confirmed.push_back(m_targets[i]);
            continue;
        }
        m_leftOut << tr("%1 answers as %2 now")
                         .arg(Text(FieldText(m_targets[i].ip_address)), Text(others[i]));
    }
    // The list is rebuilt along with the targets, so that row i again means m_targets[i] before
    // the rollout is made from them.
    if (confirmed.size() != m_targets.size()) {
        m_targets = std::move(confirmed);
        showTargets();
        showNote();
        if (m_targets.empty()) {
            m_startButton->setEnabled(false);
            return false;
        }
    }
    const BatchSettings range = LoadBatchSettings(m_setup);
    m_command = std::make_unique<BatchUpgradeCommand>(parts.clock);
    if (!m_command->prepare(range.startIp, range.endIp, m_targets, *m_messages,
                            ProductTypeTable(m_setup), files.configPathList)) {
        m_command.reset();
        return false;
    }

    RolloutOptions options;
    options.canary = m_canary->value();
    options.maxFailures = m_maxFailures->value();
    // Read afresh from the profile; only the deadline and the broadcast setting are replaced, from
    // the spin box and the endpoints. A deadline of 90 s becomes 90000 ms.
    options.verify = ReadVerifyUpgradeOptions(m_setup);
    options.verify.deadlineMs = std::uint32_t(m_verifySeconds->value()) * 1000u;
    options.verify.broadcast = endpoints.broadcast;
    options.pacing = *pacing();

    m_handoff = std::make_shared<UiHandoff>(this);
    std::weak_ptr<UiHandoff> weak = m_handoff;
    m_rollout = std::make_unique<Rollout>(
        m_targets, ProductTypeTable(m_setup), options, parts.clock,
        [weak, this](std::size_t row) {
            // The callback holds the handoff weakly, so the rollout does not keep it alive through
            // this; when it is gone, the news is dropped.
            if (const std::shared_ptr<UiHandoff> handoff = weak.lock())
                // The counts follow at the timer's next tick: a row's news costs one row.
                handoff->post([this, row] {
                    // kEnded is a signal and not a row number; the end itself is noticed by tick.
                    if (row != Rollout::kEnded) showRow(int(row));
                });
        });
    // Verification is started before the job, so it is under way before the first target is sent
    // to. The transport is given away here, so the identity check above has to come first.
    m_rollout->startVerification(std::move(transport));

    m_recorder = OpenFleetRecorder(m_choice, {}).recorder;
    RunStart run = LocalRunStart(RunKind::Rollout);
    run.batchSettings = "canary=" + std::to_string(options.canary) +
                        " max_failures=" + std::to_string(options.maxFailures) +
                        " verify_seconds=" + std::to_string(m_verifySeconds->value()) +
                        " ping_count=" + std::to_string(options.pacing.PingPacket) +
                        " max_download_number=" + std::to_string(options.pacing.MaxDownLoadNum) +
                        " download_interval=" + std::to_string(options.pacing.WaitTime);
    const std::string firstType = FieldText(m_targets.front().product_type);
    // The run is described by a product type only when all targets share it; otherwise a mixed run
    // would carry the type of its first device.
    if (std::all_of(m_targets.begin(), m_targets.end(), [&](const DeviceInfo& device) {
            return FieldText(device.product_type) == firstType;
        }))
        DescribeProductType(run, m_setup, firstType);
    m_run = m_recorder->beginRun(std::move(run));

    // One control shared by the ticker, the rollout and the job: the buttons act on the ticker,
    // which works on the same object the job was given.
    m_control = std::make_shared<BatchRunControl>();
    m_ticker = std::make_unique<BatchProgressTicker>(m_control);
    BatchServices services;
    // Probe and delivery get this service and not m_messages, since they work for the job and
    // their boxes have to go by way of the handoff.
    services.messageBoxes = std::make_shared<HandedOffMessageBoxService>(m_messages, m_handoff);
    services.probe = parts.makeProbe(*services.messageBoxes);
    services.delivery = parts.makeDelivery(*services.messageBoxes);
    services.clock = parts.clock;
    services.devices =
        std::make_shared<SharedTableDeviceSource>(std::make_shared<const DeviceTable>());
    // Each line waits until it is shown, as the batch progress dialog's do.
    class ShownLines final : public BatchProgressSink {
    public:
        ShownLines(std::shared_ptr<UiHandoff> handoff, QLabel* note)
            : m_handoff(std::move(handoff)), m_note(note) {}
        // The step is empty because showRow fills the row; only the wait for the UI thread matters
        // here.
        void appendResult(const BatchTargetResult&) override { m_handoff->run([] {}); }
        void warn(const std::string& line) override {
            QLabel* note = m_note;
            m_handoff->post([note, line] { note->setText(Text(line)); });
        }
        void abandon() override { m_handoff->abandon(); }

    private:
        std::shared_ptr<UiHandoff> m_handoff;
        QLabel* m_note;  // only touched in steps that run on the UI thread
    };
    // attach gets the services before the next statement moves them away, and before the job can
    // do anything.
    m_rollout->attach(services, m_control, std::make_shared<ShownLines>(m_handoff, m_note));
    m_job = m_command->start(std::move(services), m_control, files);
    running = this;

    for (QWidget* w : std::initializer_list<QWidget*>{m_selected, m_outdated, m_productType,
                                                      m_canary, m_maxFailures, m_verifySeconds,
                                                      m_pingCount, m_maxDownload, m_interval,
                                                      m_startButton})
        w->setEnabled(false);
    m_timer->start();
    m_ticker->open();
    showState();
    return true;
}

std::int64_t RolloutDialog::recordedRun() const {
    return m_recorder && m_run ? m_recorder->storedRunId(m_run) : 0;
}

// Rewrites one row from the rollout's present state, so it can be called again for the same row at
// no risk of adding up. An index with no list item or no rollout row is ignored.
void RolloutDialog::showRow(int row) {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item || !m_rollout || row >= int(m_rollout->size())) return;
    const RolloutRow r = m_rollout->row(std::size_t(row));
    const bool runOver = m_rollout->end() != RolloutEnd::Running;
    QString address = Text(r.target.address);
    if (r.seen && r.seen->address != r.target.address)
        address += QStringLiteral(" -> ") + Text(r.seen->address);
    item->setText(kAddress, address);
    item->setText(kLine, r.line ? Text(r.line->message()) : QString());
    if (r.result) {
        item->setText(kVerdict, Text(std::string(UpgradeVerdictName(r.result->verdict))));
        // The detail text wins over the version found after the upgrade; with neither, the cell is
        // blank.
        item->setText(kNow, !r.result->detail.empty() ? Text(r.result->detail)
                            : r.result->after         ? Text(*r.result->after)
                                                      : QString());
    } else if (r.reached) {
        item->setText(kVerdict, tr("waiting"));
        item->setText(kNow, r.seen && r.seen->now ? Text(*r.seen->now) : QString());
    } else {
        item->setText(kVerdict, runOver ? tr("not sent") : QString());
    }
    // The whole row in the verdict's colour, the verdict cell with the style's icon too.
    const VerdictLook look = LookOf(r, runOver);
    ShowVerdictLook(*item, kVerdict, look);
    for (int column = 0; column < kColumns; ++column) {
        if (column == kVerdict) continue;
        // An empty QVariant removes a colour set earlier, so a row that is plain again goes back
        // to the default text colour.
        if (look == VerdictLook::Plain)
            item->setData(column, Qt::ForegroundRole, QVariant());
        else
            item->setForeground(column, VerdictColour(look, m_list->palette()));
    }
}

// The timer's step, where both ends are noticed. The sending must be over before the
// verification's end counts, and m_runEnded and m_finished make each transition happen once. If
// finish calls deleteLater, the dialog is still there for showState: the deletion waits for the
// event loop.
void RolloutDialog::tick() {
    if (m_ticker) m_ticker->tick();
    if (m_job && !m_runEnded && m_job->ended()) {
        m_runEnded = true;
        m_rollout->runEnded(m_stopPressed);
        // The rows never reached read "not sent" now.
        for (int row = 0; row < m_list->topLevelItemCount(); ++row) showRow(row);
    }
    if (m_runEnded && !m_finished && m_rollout->verificationEnded()) finish();
    showState();
}

void RolloutDialog::showState() {
    if (!m_rollout) return;
    const RolloutCounts counts = m_rollout->counts();
    m_bar->setCounts(counts);
    if (m_ticker) {
        const bool running = !m_runEnded;
        // While the job runs the ticker decides; afterwards Stop stays enabled as long as
        // verification goes on, since it then ends that.
        m_stopButton->setEnabled(running ? m_ticker->stopEnabled()
                                         : !m_rollout->verificationEnded());
        m_pauseButton->setEnabled(running && m_ticker->pauseEnabled());
        // The caption is compared as text and translated here; any caption other than "Pause"
        // reads as Continue.
        m_pauseButton->setText(std::string_view(m_ticker->pauseCaption()) == "Pause"
                                   ? tr("Pause")
                                   : tr("Continue"));
        m_closeButton->setEnabled(m_ticker->closeEnabled());
        const int maximum = std::max(m_ticker->barMaximum(), 1);
        if (m_waitBar->maximum() != maximum) m_waitBar->setRange(0, maximum);
        m_waitBar->setValue(m_ticker->barPosition());
    }
    if (m_finished) {
        m_status->setText(EndText(*m_rollout));
        return;
    }
    QString text = tr("%1 of %2 upgraded, %3 failed, %4 awaited")
                       .arg(counts.upgraded)
                       .arg(counts.total())
                       .arg(counts.failed)
                       .arg(counts.awaited);
    // The first reason that matches is shown: the canary, then a timed wait, then a pause, then
    // the verification after the run.
    if (m_rollout->canaryHeld()) text += tr("; waiting for the canary's verdicts");
    else if (m_control && m_control->waiting == 1)
        text += tr("; waiting %1 s").arg((m_ticker->waitMsLeft() + 999) / 1000);
    else if (m_control && m_control->pause == 1) text += tr("; paused");
    else if (m_runEnded) text += tr("; verifying");
    m_status->setText(text);
}

// Sums up the rows by verdict, for example "3 of 5 upgraded, 1 not sent" after the words for how
// the run ended. A row that was reached but has no verdict shows only in the total, as the fifth
// device does here.
QString RolloutDialog::EndText(const Rollout& rollout) {
    const std::vector<RolloutRow> rows = rollout.rows();
    std::map<UpgradeVerdict, std::size_t> verdicts;
    std::size_t notSent = 0;
    for (const RolloutRow& row : rows) {
        if (row.result) ++verdicts[row.result->verdict];
        else if (!row.reached) ++notSent;
    }
    QStringList counts;
    // operator[] adds a zero entry when nothing was upgraded, so the text still opens with "0 of 5
    // upgraded"; the loop below skips that verdict.
    counts << tr("%1 of %2 upgraded").arg(verdicts[UpgradeVerdict::Upgraded]).arg(rows.size());
    for (const auto& [verdict, count] : verdicts)
        if (verdict != UpgradeVerdict::Upgraded && count > 0)
            counts << tr("%1 %2").arg(count).arg(Text(std::string(UpgradeVerdictName(verdict))));
    if (notSent > 0) counts << tr("%1 not sent").arg(notSent);
    const QString list = counts.join(QStringLiteral(", "));
    switch (rollout.end()) {
        case RolloutEnd::Canary:
            return tr("Rollout stopped by its canary: %1").arg(list);
        case RolloutEnd::Failures:
            return tr("Rollout stopped after %1 failures in a row: %2")
                .arg(rollout.options().maxFailures)
                .arg(list);
        case RolloutEnd::Stopped:
            return tr("Rollout stopped: %1").arg(list);
        default:
            return tr("Rollout: %1").arg(list);
    }
}

// Called once, from tick. The flag is set first because showState reads it to switch to the
// closing text. The verdicts are recorded before endRun, and flush is called before recorded is
// emitted, so a listener hears of the run only after those calls.
void RolloutDialog::finish() {
    m_finished = true;
    m_timer->stop();
    m_rollout->record(*m_recorder, m_run);
    m_recorder->endRun(m_run, StoreClockNow());
    m_recorder->flush();
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) showRow(row);
    showState();
    if (m_hooks.verified) {
        for (const RolloutRow& row : m_rollout->rows()) {
            // Only a row with a version found after the upgrade is passed on. Unchanged and
            // OtherVersion count as well as Upgraded: the version is not the one hoped for, but it
            // is still news about the device.
            if (!row.result || !row.result->after) continue;
            const UpgradeVerdict v = row.result->verdict;
            if (v == UpgradeVerdict::Upgraded || v == UpgradeVerdict::Unchanged ||
                v == UpgradeVerdict::OtherVersion)
                m_hooks.verified(row.target.mac, row.target.address, *row.result->after);
        }
    }
    if (m_hooks.ended) m_hooks.ended(EndText(*m_rollout));
    emit recorded();
    // Closed while the verification went on: it is over now, and so is the dialog.
    if (!isVisible()) deleteLater();
}

void RolloutDialog::reject() {
    // While the run hands off, it ends only through Stop (as the batch progress dialog).
    if (m_ticker && !m_closeButton->isEnabled()) return;
    // hide and not QDialog::reject: the object has to live on while verification runs, with its
    // timer still calling tick, and finish deletes it afterwards. A dialog never started or
    // already finished is deleted here.
    hide();
    if (!started() || m_finished) deleteLater();
}

// The event is refused and passed to reject, so the title bar obeys the same rule as the Close
// button and Qt does not close the window itself.
void RolloutDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    reject();
}
