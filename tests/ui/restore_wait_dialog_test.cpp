#include "ui/reset/restore_wait_dialog.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <ostream>

#include "support/captured_log.h"
#include "support/reset_fakes.h"
#include "support/test_case_name.h"
#include "ui/fake_question_box.h"
#include "ui/widgets/question_box.h"
#include "ui/ui_wait.h"

namespace {

constexpr char kAddress[] = "10.20.30.40";
// Long enough that timer 1 never fires by itself in a test that ticks by hand.
constexpr std::uint32_t kHandDriven = 3'600'000;
constexpr std::uint32_t kFast = 20;

const QString kFive = "For security, please restart the device in 5 minutes.";
const QString kFailedAtFirst =
    "10.20.30.40 restore to factory default settings is failed, please check the device and the "
    "host connection.";
const QString kReboot = "10.20.30.40 is reboot, please wait for moment...";
const QString kSecond =
    "Device will restore to factory default settings, please restart the device.";
const QString kCompleted =
    "10.20.30.40 has completed restore to factory default settings, please scan the device again";
const QString kTimedOut =
    "Dveice does not restart in time, 10.20.30.40 restore to factory default settings is failed.";
const std::string kCancelQuestion = "Confirm to cancel operation?";
const std::string kCancelAfterSecond =
    "Confirm to cancel operation? If cancel, device will restore to factory default settings when "
    "you next restart device.";

class RestoreWaitDialogTest : public ::testing::Test {
protected:
    std::unique_ptr<RestoreWaitDialog> open(bool answersFirst, std::uint32_t periodMs = kHandDriven,
                                            std::shared_ptr<QuestionBox> questions = nullptr) {
        m_probe->verdicts.push_back(answersFirst);
        RestoreWaitParts parts;
        parts.clock = m_clock;
        parts.probe = m_probe;
        parts.sender = m_sender;
        parts.questions = questions ? std::move(questions) : m_questions;
        parts.probeLog = m_log.file();
        parts.tickPeriodMs = periodMs;
        auto dialog = std::make_unique<RestoreWaitDialog>(kAddress, std::move(parts));
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    static QPushButton* button(QDialog& d, const char* name = "noButton") {
        return d.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static QString message(QDialog& d) {
        return d.findChild<QLabel*>(QStringLiteral("messageText"))->text();
    }
    static QTimer* timer(QDialog& d) { return d.findChild<QTimer*>(QStringLiteral("timer1")); }

    // One tick by hand, 3 s after the last one.
    void tick(RestoreWaitDialog& d, bool answers) {
        m_clock->now += 3000;
        m_probe->fallback = answers;
        d.tick();
    }

    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>(5000);
    std::shared_ptr<ScriptedProbe> m_probe = std::make_shared<ScriptedProbe>(*m_clock);
    std::shared_ptr<RecordingSender> m_sender = std::make_shared<RecordingSender>(*m_clock);
    std::shared_ptr<FakeQuestionBox> m_questions = std::make_shared<FakeQuestionBox>();
    CapturedLog m_log;
};

TEST_F(RestoreWaitDialogTest, SilentDeviceAtOpeningSendsNothingAndOkClosesWithoutAQuestion) {
    auto d = open(false);
    EXPECT_EQ(d->windowTitle(), "Korvadesk");
    EXPECT_TRUE(d->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(button(*d, "yesButton")->isHidden());
    EXPECT_EQ(button(*d, "yesButton")->text(), "Yes");
    EXPECT_EQ(button(*d)->text(), "OK");
    EXPECT_EQ(message(*d), kFailedAtFirst);
    EXPECT_FALSE(timer(*d)->isActive());
    EXPECT_TRUE(m_sender->sent.empty());
    ASSERT_EQ(m_probe->calls.size(), 1u);
    EXPECT_EQ(m_probe->calls[0].target, kAddress);
    EXPECT_EQ(m_probe->calls[0].count, 1);
    EXPECT_EQ(m_probe->calls[0].log, m_log.file());

    QTest::mouseClick(button(*d), Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(m_questions->asked.empty());
}

TEST_F(RestoreWaitDialogTest, AnsweringDeviceGetsTheFirstRequestAndTimerOneRunsAtThreeSeconds) {
    auto d = open(true, kResetTickPeriodMs);
    EXPECT_TRUE(button(*d, "yesButton")->isHidden());
    EXPECT_EQ(button(*d)->text(), "Cancel");
    EXPECT_EQ(message(*d), kFive);
    EXPECT_TRUE(timer(*d)->isActive());
    EXPECT_EQ(timer(*d)->interval(), 3000);
    EXPECT_EQ(m_sender->payloads(), std::vector<std::string>{"KVDREQFIRST"});
    EXPECT_EQ(d->handshake().state(), ResetState::FirstSent);
}

TEST_F(RestoreWaitDialogTest, MessageLineAndButtonFollowTheHandshakeToItsEnd) {
    auto d = open(true);
    tick(*d, true);
    EXPECT_EQ(message(*d), kFive);
    tick(*d, false);
    EXPECT_EQ(message(*d), kReboot);
    EXPECT_EQ(button(*d)->text(), "Cancel");
    tick(*d, true);
    EXPECT_EQ(message(*d), kSecond);
    EXPECT_EQ(m_sender->payloads(), (std::vector<std::string>{"KVDREQFIRST", "KVDREQSECOND"}));
    tick(*d, false);
    EXPECT_EQ(message(*d), kCompleted);
    EXPECT_EQ(button(*d)->text(), "OK");
    EXPECT_FALSE(timer(*d)->isActive());
    // The dialog waits on its last message until OK.
    EXPECT_TRUE(d->isVisible());
    QTest::mouseClick(button(*d), Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(m_questions->asked.empty());
}

TEST_F(RestoreWaitDialogTest, CountdownThenTimeOutOnTheMessageLineAndOkWithoutAProbe) {
    auto d = open(true);
    const std::uint32_t sentAt = m_clock->now;
    m_clock->now = sentAt + 60'000;
    d->tick();
    EXPECT_EQ(message(*d), "For security, please restart the device in 4 minutes.");
    EXPECT_EQ(button(*d)->text(), "Cancel");

    const auto probes = m_probe->calls.size();
    m_clock->now = sentAt + 301'000;
    d->tick();
    EXPECT_EQ(message(*d), kTimedOut);
    EXPECT_EQ(button(*d)->text(), "OK");
    EXPECT_FALSE(timer(*d)->isActive());
    EXPECT_EQ(m_probe->calls.size(), probes);
    EXPECT_EQ(m_sender->payloads(), std::vector<std::string>{"KVDREQFIRST"});
    EXPECT_EQ(d->handshake().outcome(), ResetOutcome::TimedOut);
}

TEST_F(RestoreWaitDialogTest, TimerOneRestartsWhenTheSecondRequestGoesOut) {
    auto d = open(true, kResetTickPeriodMs);
    tick(*d, false);
    // Most of a period gone: the next tick would come soon without the restart.
    QTest::qWait(500);
    tick(*d, true);
    ASSERT_EQ(d->handshake().state(), ResetState::SecondSent);
    EXPECT_TRUE(timer(*d)->isActive());
    EXPECT_GT(timer(*d)->remainingTime(), 2800);
}

enum class Trigger { Button, Escape, CloseBox };

struct CancelCase {
    std::string name;
    std::vector<bool> ticks;
    bool timeOut;  // then one tick past the window
    Trigger trigger;
    std::optional<std::string> question;  // none: closes at once
};

void PrintTo(const CancelCase& c, std::ostream* out) {
    *out << c.name;
}

class RestoreWaitCancelTest : public RestoreWaitDialogTest,
                              public ::testing::WithParamInterface<CancelCase> {
protected:
    void trigger(RestoreWaitDialog& d) {
        switch (GetParam().trigger) {
            case Trigger::Button:
                QTest::mouseClick(button(d), Qt::LeftButton);
                break;
            case Trigger::Escape:
                QTest::keyClick(&d, Qt::Key_Escape);
                break;
            case Trigger::CloseBox:
                d.close();
                break;
        }
    }
};

TEST_P(RestoreWaitCancelTest, AsksByStateNoKeepsTheHandshakeYesEndsItWithoutSending) {
    const CancelCase& c = GetParam();
    auto d = open(true);
    for (const bool answers : c.ticks) tick(*d, answers);
    if (c.timeOut) {
        m_clock->now += 301'000;
        d->tick();
    }
    const ResetState state = d->handshake().state();
    const auto sent = m_sender->sent.size();

    trigger(*d);
    if (!c.question) {
        EXPECT_TRUE(m_questions->asked.empty());
        EXPECT_FALSE(d->isVisible());
        return;
    }
    ASSERT_EQ(m_questions->asked.size(), 1u);
    EXPECT_EQ(m_questions->asked[0].text, *c.question);
    EXPECT_EQ(m_questions->asked[0].caption, std::optional<std::string>(""));
    EXPECT_EQ(m_questions->asked[0].parent, d.get());
    EXPECT_TRUE(d->isVisible());

    m_questions->answer(MessageAnswer::No);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->handshake().state(), state);
    EXPECT_TRUE(timer(*d)->isActive());
    EXPECT_EQ(button(*d)->text(), "Cancel");

    trigger(*d);
    ASSERT_EQ(m_questions->asked.size(), 2u);
    m_questions->answer(MessageAnswer::Yes);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->handshake().state(), ResetState::Idle);
    EXPECT_EQ(d->handshake().outcome(), ResetOutcome::Cancelled);
    EXPECT_FALSE(timer(*d)->isActive());
    EXPECT_EQ(m_sender->sent.size(), sent);
}

INSTANTIATE_TEST_SUITE_P(
    States, RestoreWaitCancelTest,
    ::testing::Values(
        CancelCase{"FirstSentByTheButton", {}, false, Trigger::Button, kCancelQuestion},
        CancelCase{"FirstSentByEscape", {true}, false, Trigger::Escape, kCancelQuestion},
        CancelCase{"RebootingByTheCloseBox", {false}, false, Trigger::CloseBox, kCancelQuestion},
        CancelCase{
            "SecondSentByTheButton", {false, true}, false, Trigger::Button, kCancelAfterSecond},
        CancelCase{"SecondSentByEscape", {false, true}, false, Trigger::Escape, kCancelAfterSecond},
        CancelCase{
            "SecondSentByTheCloseBox", {false, true}, false, Trigger::CloseBox, kCancelAfterSecond},
        CancelCase{
            "IdleAfterSuccessByEscape", {false, true, false}, false, Trigger::Escape, std::nullopt},
        CancelCase{"IdleAfterTimeOutByTheCloseBox", {}, true, Trigger::CloseBox, std::nullopt}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST_F(RestoreWaitDialogTest, TicksGoOnWhileTheQuestionIsOpenAndYesEndsTheStateReached) {
    m_probe->fallback = false;
    auto d = open(true, kFast);
    ASSERT_TRUE(WaitUntil([&] { return d->handshake().state() == ResetState::Rebooting; }));

    QTest::mouseClick(button(*d), Qt::LeftButton);
    ASSERT_TRUE(m_questions->open());
    EXPECT_EQ(m_questions->asked[0].text, kCancelQuestion);

    // The device comes back while the operator thinks: timer 1 still ticks.
    m_probe->fallback = true;
    ASSERT_TRUE(WaitUntil([&] { return d->handshake().state() == ResetState::SecondSent; }));
    EXPECT_EQ(message(*d), kSecond);
    const auto probes = m_probe->calls.size();
    ASSERT_TRUE(WaitUntil([&] { return m_probe->calls.size() > probes + 1; }));

    m_questions->answer(MessageAnswer::Yes);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->handshake().state(), ResetState::Idle);
    EXPECT_EQ(d->handshake().outcome(), ResetOutcome::Cancelled);
    const auto probesAtEnd = m_probe->calls.size();
    QTest::qWait(5 * kFast);
    EXPECT_EQ(m_probe->calls.size(), probesAtEnd);
    EXPECT_EQ(m_sender->payloads(), (std::vector<std::string>{"KVDREQFIRST", "KVDREQSECOND"}));
}

TEST_F(RestoreWaitDialogTest, TheRealQuestionLetsTicksRunFromTheDialogsOwnLoop) {
    auto d = open(true, kFast, std::make_shared<QtQuestionBox>());
    QMessageBox* box = nullptr;
    std::vector<int> levelsWhileAsking;
    m_probe->duringProbe = [&] {
        if (box && box->isVisible())
            levelsWhileAsking.push_back(QThread::currentThread()->loopLevel());
    };
    const int level = QThread::currentThread()->loopLevel();

    // Should the question ever run a loop of its own, this ends it instead of hanging.
    QTimer::singleShot(3000, d.get(), [&d] {
        if (auto* stuck = d->findChild<QMessageBox*>(QStringLiteral("questionBox")))
            stuck->reject();
    });
    // The cancel command comes back at once, with the question on the screen.
    d->cancelCommand();
    box = d->findChild<QMessageBox*>(QStringLiteral("questionBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text().toStdString(), kCancelQuestion);
    EXPECT_EQ(box->windowTitle(), "");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);

    ASSERT_TRUE(WaitUntil([&] { return levelsWhileAsking.size() >= 2; }));
    // Not one tick ran inside a loop of the question's own.
    for (const int l : levelsWhileAsking) EXPECT_EQ(l, level);

    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->handshake().outcome(), ResetOutcome::Cancelled);
}

}  // namespace
