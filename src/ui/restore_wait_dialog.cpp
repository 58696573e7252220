#include "ui/reset/restore_wait_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "reset/reset_wait_view.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/question_box.h"

namespace {

constexpr char kTitle[] = "Korvadesk";
constexpr int kWidthDlu = 233;
constexpr int kHeightDlu = 76;

}  // namespace

// The handshake's view of the dialog: the message line, button 2 and timer 1.
class RestoreWaitDialog::View final : public ResetWaitView {
public:
    View(QLabel* message, QPushButton* button, QTimer* timer)
        : m_message(message), m_button(button), m_timer(timer) {}

    void showMessage(const std::string& text) override {
        m_message->setText(QString::fromStdString(text));
    }
    void setButtonCaption(const std::string& caption) override {
        m_button->setText(QString::fromStdString(caption));
    }
    void startTimer(std::uint32_t periodMs) override { m_timer->start(static_cast<int>(periodMs)); }
    void stopTimer() override { m_timer->stop(); }

private:
    QLabel* m_message;
    QPushButton* m_button;
    QTimer* m_timer;
};

RestoreWaitDialog::RestoreWaitDialog(std::string deviceAddress, RestoreWaitParts parts,
                                     QWidget* parent)
    : QDialog(parent), m_parts(std::move(parts)) {
    setObjectName(QStringLiteral("restoreWaitDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromLatin1(kTitle));

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("messageText"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_yesButton = new QPushButton(tr("Yes"), this);
    m_yesButton->setObjectName(QStringLiteral("yesButton"));
    m_yesButton->setDefault(true);
    m_noButton = new QPushButton(tr("No"), this);
    m_noButton->setObjectName(QStringLiteral("noButton"));
    connect(m_noButton, &QPushButton::clicked, this, &RestoreWaitDialog::cancelCommand);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_yesButton);
    buttons->addWidget(m_noButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message, 1);
    layout->addLayout(buttons);
    const DialogUnits units(font());
    setMinimumSize(units.size(kWidthDlu, kHeightDlu));
    resize(minimumSize());

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("timer1"));
    connect(m_timer, &QTimer::timeout, this, &RestoreWaitDialog::tick);

    // Opening.
    m_yesButton->hide();
    m_view = std::make_unique<View>(m_message, m_noButton, m_timer);
    m_handshake = std::make_unique<ResetHandshake>(std::move(deviceAddress), *m_parts.clock,
                                                   *m_parts.probe, *m_parts.sender, *m_view,
                                                   m_parts.probeLog, m_parts.tickPeriodMs);
    m_handshake->start();
}

RestoreWaitDialog::~RestoreWaitDialog() {
    m_timer->stop();
}

void RestoreWaitDialog::tick() {
    // The probe blocks without serving events, so nothing can start another tick meanwhile.
    m_handshake->tick();
}

void RestoreWaitDialog::cancelCommand() {
    if (m_questionOpen) return;
    const std::optional<std::string> question = m_handshake->cancelQuestion();
    if (!question) {
        end();
        return;
    }
    // Asked without a nested event loop: timer 1 goes on ticking from the dialog's own
    // loop while the question is open.
    m_questionOpen = true;
    QPointer<RestoreWaitDialog> self(this);
    m_parts.questions->ask(this, *question, std::string(), [self](MessageAnswer answer) {
        if (!self) return;
        self->m_questionOpen = false;
        if (answer == MessageAnswer::Yes) self->end();
    });
}

void RestoreWaitDialog::end() {
    m_handshake->cancel();
    QDialog::done(QDialog::Rejected);
}
