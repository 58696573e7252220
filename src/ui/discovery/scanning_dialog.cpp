#include "ui/discovery/scanning_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/widgets/accessible_label.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/empty_caption.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/platform/no_close_box.h"
#include "ui/widgets/text_list_model.h"

namespace {

// Ten blanks between the two parts, no full stop: the system's own caption.
constexpr char kScanningCaption[] =
    QT_TRANSLATE_NOOP("ScanningDialog", "Scanning...          Please wait");

}  // namespace

ScanningDialog::ScanningDialog(const ScanProgress& progress, QWidget* parent)
    : QDialog(parent), m_progress(progress) {
    // A title bar without a close box (and without a title).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QString());
    KeepEmptyCaption(this);
    m_ownEdge = KeepNoCloseBox(this);

    m_okButton = new QPushButton(tr("OK"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* caption = new QLabel(tr(kScanningCaption), this);
    caption->setObjectName(QStringLiteral("scanningLabel"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("scanProgressBar"));
    m_bar->setTextVisible(false);
    auto* discoveredLabel = new QLabel(tr("Discovered"), this);
    discoveredLabel->setObjectName(QStringLiteral("discoveredLabel"));
    m_discoveredModel = new TextListModel(this);
    m_discovered = new QListView(this);
    m_discovered->setObjectName(QStringLiteral("discoveredList"));
    m_discovered->setModel(m_discoveredModel);
    // Every line is one address: a uniform height lets a new line lay out nothing else.
    m_discovered->setUniformItemSizes(true);
    m_discovered->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_discovered->setSelectionMode(QAbstractItemView::SingleSelection);

    LabelControl(caption, m_bar);
    LabelControl(discoveredLabel, m_discovered);
    AddMnemonics({m_okButton});

    const DialogUnits units(font());
    m_bar->setMinimumWidth(units.x(180));
    m_discovered->setMinimumSize(units.size(180, 80));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption);
    layout->addWidget(m_bar);
    layout->addWidget(discoveredLabel);
    layout->addWidget(m_discovered);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);
    // A fixed frame, as the other dialogs have: the list keeps the room it is laid out with.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Opening.
    m_discoveredModel->clear();
    m_okButton->setEnabled(false);
    m_ticker.reset();
    m_bar->setRange(ScanningTicker::kMinimum, ScanningTicker::kMaximum);
    m_bar->setValue(m_ticker.position());

    m_timer = new QTimer(this);
    m_timer->setInterval(ScanningTicker::kPeriodMs);
    connect(m_timer, &QTimer::timeout, this, &ScanningDialog::tick);
    m_timer->start();
}

void ScanningDialog::addDiscovered(const QStringList& ipAddresses) {
    if (ipAddresses.isEmpty()) return;
    m_discoveredModel->appendLines(ipAddresses);
    const QModelIndex last = m_discoveredModel->index(m_discoveredModel->rowCount() - 1);
    m_discovered->setCurrentIndex(last);
    m_discovered->scrollTo(last);
}

const QStringList& ScanningDialog::discovered() const {
    return m_discoveredModel->lines();
}

void ScanningDialog::tick() {
    ScanningSnapshot snapshot;
    snapshot.sweepStarted = m_progress.sweep_started.load();
    snapshot.sweepDone = m_progress.sweep_done.load();
    snapshot.sweepTotal = m_progress.sweep_total.load();
    snapshot.unicastStatus = m_progress.unicast_status.load();
    m_ticker.tick(snapshot);
    m_bar->setValue(m_ticker.position());
    m_okButton->setEnabled(m_ticker.okEnabled());
}

void ScanningDialog::closeEvent(QCloseEvent* event) {
    // A close asked by the window system (a close box or a key of the window manager's) is
    // not the dialog's to take: only OK and Escape close it.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ScanningDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (!m_ownEdge) return;
    // Unframed by the window manager: an edge of its own against what lies behind it.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Shadow));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
