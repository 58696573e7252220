#include "ui/batch/batch_progress_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/widgets/accessible_label.h"
#include "ui/widgets/dialog_units.h"

namespace {

// Two blanks before "Please": the system's own text.
constexpr char kSendingText[] =
    QT_TRANSLATE_NOOP("BatchProgressDialog", "Sending Configuration file...  Please wait...");
constexpr int kWidthDlu = 174;
constexpr int kListHeightDlu = 100;

}  // namespace

BatchProgressDialog::BatchProgressDialog(std::shared_ptr<BatchRunControl> control,
                                         const std::string& appName, QWidget* parent)
    : QDialog(parent), m_ticker(std::move(control)) {
    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setDefault(true);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* sending = new QLabel(tr(kSendingText), this);
    sending->setObjectName(QStringLiteral("sendingLabel"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("waitBar"));
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 0 + 1);
    m_bar->setValue(0);
    LabelControl(sending, m_bar);
    m_results = new QListWidget(this);
    m_results->setObjectName(QStringLiteral("resultList"));
    m_results->setSortingEnabled(false);
    m_results->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_results->setUniformItemSizes(true);
    m_stopButton = new QPushButton(tr("Stop"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_stopButton->setAutoDefault(false);
    m_pauseButton = new QPushButton(tr("Pause"), this);
    m_pauseButton->setObjectName(QStringLiteral("pauseButton"));
    m_pauseButton->setAutoDefault(false);
    connect(m_stopButton, &QPushButton::clicked, this, [this] {
        m_ticker.pressStop();
        showState();
    });
    connect(m_pauseButton, &QPushButton::clicked, this, [this] {
        m_ticker.pressPause();
        showState();
    });

    const DialogUnits units(font());
    setMinimumWidth(units.x(kWidthDlu));
    m_results->setMinimumHeight(units.y(kListHeightDlu));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sending);
    layout->addWidget(m_bar);
    layout->addWidget(m_results);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_pauseButton);
    buttons->addStretch();
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);

    // Opening: title, an empty list, Close disabled, the timer, then ready.
    setWindowTitle(QString::fromStdString(appName));
    m_results->clear();
    m_timer = new QTimer(this);
    m_timer->setInterval(BatchRunControl::kTimerPeriodMs);
    connect(m_timer, &QTimer::timeout, this, &BatchProgressDialog::tick);
    m_timer->start();
    m_ticker.open();
    showState();
}

void BatchProgressDialog::appendLine(const QString& line) {
    m_results->addItem(line);
    m_results->setCurrentRow(m_results->count() - 1);
}

void BatchProgressDialog::tick() {
    m_ticker.tick();
    showState();
}

void BatchProgressDialog::showState() {
    m_closeButton->setEnabled(m_ticker.closeEnabled());
    m_stopButton->setEnabled(m_ticker.stopEnabled());
    m_pauseButton->setEnabled(m_ticker.pauseEnabled());
    m_pauseButton->setText(QString::fromLatin1(m_ticker.pauseCaption()));
    // The bar's range follows the worker's set-up; until then it stays empty.
    const int maximum = std::max(m_ticker.barMaximum(), 1);
    if (m_bar->maximum() != maximum) m_bar->setRange(0, maximum);
    m_bar->setValue(m_ticker.barPosition());
}

void BatchProgressDialog::reject() {
    if (m_closeButton->isEnabled()) QDialog::reject();
}
