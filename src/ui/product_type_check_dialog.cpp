#include "ui/upgrade/product_type_check_dialog.h"
#include "ui/widgets/tree_rows_text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/platform/ui_handoff.h"

namespace {

enum Column { kNameColumn, kServerColumn, kVerdictColumn, kDetailColumn, kColumnCount };

constexpr char kWaiting[] = QT_TRANSLATE_NOOP("ProductTypeCheckDialog", "waiting");
constexpr char kChecking[] = QT_TRANSLATE_NOOP("ProductTypeCheckDialog", "checking...");
constexpr char kStopped[] = QT_TRANSLATE_NOOP("ProductTypeCheckDialog", "stopped");

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// What one run holds: its own copy of the inputs and the check, so that a run let go
// at Close ends by itself with what it has.
class CheckRun final : public WorkerRun {
public:
    CheckRun(std::vector<ProductTypeCheckInput> inputs, ProductTypeCheckDialog::Check check)
        : inputs(std::move(inputs)), check(std::move(check)) {}
    const std::vector<ProductTypeCheckInput> inputs;
    const ProductTypeCheckDialog::Check check;
};

}  // namespace

ProductTypeCheckDialog::ProductTypeCheckDialog(const std::string& appName, ProfileFile file,
                                               QWidget* parent, Check check)
    : QDialog(parent), m_handoff(std::make_shared<UiHandoff>(this)) {
    setObjectName(QStringLiteral("productTypeCheckDialog"));
    setWindowTitle(Text(appName));

    auto* heading =
        new QLabel(tr("Each product type's FTP server, account and file, checked as a device "
                      "would use them:"),
                   this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("checkList"));
    m_list->setColumnCount(kColumnCount);
    m_list->setHeaderLabels({tr("Product Type"), tr("Server"), tr("Verdict"), tr("Detail")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAllColumnsShowFocus(true);
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(kNameColumn, 140);
    m_list->setColumnWidth(kServerColumn, 120);
    m_list->setColumnWidth(kVerdictColumn, 110);
    m_list->installEventFilter(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("checkStatus"));
    m_stopButton = new QPushButton(tr("Stop"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(720, 360);

    connect(m_stopButton, &QPushButton::clicked, this, &ProductTypeCheckDialog::stop);
    connect(m_closeButton, &QPushButton::clicked, this, &ProductTypeCheckDialog::reject);

    // Read here, on the window's thread; the worker gets the values only.
    const ProductTypeTable table(std::move(file));
    for (const std::string& name : table.readIndex())
        m_inputs.push_back(ReadProductTypeCheckInput(table, name));
    for (const ProductTypeCheckInput& input : m_inputs) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(kNameColumn, Text(input.name));
        item->setText(kServerColumn, Text(input.server));
        item->setText(kVerdictColumn, tr(kWaiting));
    }
    start(std::move(check));
}

ProductTypeCheckDialog::~ProductTypeCheckDialog() {
    m_handoff->abandon();
    m_worker.abandon();
}

void ProductTypeCheckDialog::start(Check check) {
    auto run = std::make_shared<CheckRun>(m_inputs, std::move(check));
    std::shared_ptr<UiHandoff> handoff = m_handoff;
    m_status->setText(tr("Checking..."));
    m_worker.start(run, [run, handoff, this] {
        // The real checks share one checker: a server found unreachable is asked once.
        ProductTypeChecker checker(FtpCheckBounds{}, run->wakeFd());
        bool stopped = false;
        for (std::size_t i = 0; i < run->inputs.size() && !stopped; ++i) {
            const int row = int(i);
            handoff->post([this, row] { showChecking(row); });
            ProductTypeCheckResult result = run->check ? run->check(run->inputs[i], run->wakeFd())
                                                       : checker.check(run->inputs[i]);
            stopped = result.stopped || run->stopRequested();
            handoff->post([this, row, result] { showResult(row, result); });
        }
        handoff->post([this, stopped] { showEnd(stopped); });
        return 0;
    });
}

void ProductTypeCheckDialog::showChecking(int row) {
    if (QTreeWidgetItem* item = m_list->topLevelItem(row))
        item->setText(kVerdictColumn, tr(kChecking));
    m_status->setText(tr("Checking %1 of %2...").arg(row + 1).arg(m_inputs.size()));
}

void ProductTypeCheckDialog::showResult(int row, const ProductTypeCheckResult& result) {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item) return;
    if (result.stopped) {
        item->setText(kVerdictColumn, tr(kStopped));
        return;
    }
    ++m_doneCount;
    if (result.verdict == PreflightVerdict::Ok) ++m_okCount;
    item->setText(kVerdictColumn, Text(std::string(PreflightVerdictName(result.verdict))));
    item->setText(kDetailColumn, Text(result.detail));
    item->setToolTip(kDetailColumn, Text(result.detail));
}

void ProductTypeCheckDialog::showEnd(bool stopped) {
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = m_list->topLevelItem(row);
        const QString verdict = item->text(kVerdictColumn);
        if (verdict == tr(kWaiting) || verdict == tr(kChecking))
            item->setText(kVerdictColumn, tr(kStopped));
    }
    const int notOk = m_doneCount - m_okCount;
    m_status->setText(stopped ? tr("Stopped: %1 ok, %2 not ok.").arg(m_okCount).arg(notOk)
                              : tr("Done: %1 ok, %2 not ok.").arg(m_okCount).arg(notOk));
    m_stopButton->setEnabled(false);
}

void ProductTypeCheckDialog::stop() {
    if (const auto& run = m_worker.run()) run->requestStop();
}

bool ProductTypeCheckDialog::running() const {
    return m_worker.running();
}

void ProductTypeCheckDialog::reject() {
    // Let the worker go at once: it holds what it uses and ends by itself.
    m_handoff->abandon();
    m_worker.abandon();
    QDialog::reject();
}

QString ProductTypeCheckDialog::copyText() const {
    return TreeRowsText(*m_list, kColumnCount);
}

bool ProductTypeCheckDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(copyText());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void AddProductTypeCheckItem(QMenu* settings, QWidget* parent, std::string appName) {
    if (!settings) return;
    QAction* item = settings->addAction(
        QCoreApplication::translate("ProductTypeCheckDialog", "Check Product Types..."));
    item->setObjectName(QStringLiteral("checkProductTypesAction"));
    QObject::connect(item, &QAction::triggered, parent, [parent, appName] {
        ProductTypeCheckDialog dialog(appName, ProfileFile::SetupIni(), parent);
        dialog.exec();
    });
}
