#pragma once

#include <QDialog>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "reset/reset_handshake.h"

class Clock;
class QLabel;
class QPushButton;
class QTimer;
class QuestionBox;
class ReachabilityProbe;
class ResetRequestSender;

// What a reset handshake runs on: the real ones in the product, fakes in tests.
struct RestoreWaitParts {
    std::shared_ptr<Clock> clock;
    std::shared_ptr<ReachabilityProbe> probe;
    std::shared_ptr<ResetRequestSender> sender;
    std::shared_ptr<QuestionBox> questions;
    // Takes the probe's commentary (the product: standard output).
    std::FILE* probeLog = nullptr;
    // Timer 1's period; tests shorten it.
    std::uint32_t tickPeriodMs = kResetTickPeriodMs;
};

// The factory-reset wait dialog: one message line and one button, while the
// handshake runs on timer 1. Opening (the constructor) hides the Yes button and runs
// the first-request step before the dialog first appears. Its only way out is the
// cancel command (the button, Escape, the close box), which asks first while the
// handshake runs; the question does not stop timer 1, and Yes ends whatever state the
// handshake has reached by then.
//
// Controls by object name: yesButton (hidden), noButton, messageText; the timer is
// timer1.
class RestoreWaitDialog : public QDialog {
    Q_OBJECT

public:
    RestoreWaitDialog(std::string deviceAddress, RestoreWaitParts parts, QWidget* parent = nullptr);
    ~RestoreWaitDialog() override;

    const ResetHandshake& handshake() const { return *m_handshake; }
    bool questionOpen() const { return m_questionOpen; }

    // The cancel command.
    void cancelCommand();
    // One tick of timer 1 now (the timer calls it).
    void tick();

    // Escape, and the close box through it.
    void reject() override { cancelCommand(); }

private:
    class View;

    void end();

    RestoreWaitParts m_parts;
    QPushButton* m_yesButton = nullptr;
    QPushButton* m_noButton = nullptr;
    QLabel* m_message = nullptr;
    QTimer* m_timer = nullptr;
    std::unique_ptr<View> m_view;
    std::unique_ptr<ResetHandshake> m_handshake;
    bool m_questionOpen = false;
};
