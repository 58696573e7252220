// Verify Upgrade in the window with stand-ins for the batch run and for the devices'
// replies (no network at all): a run whose parts do not verify starts nothing; one that
// does fills the dialog, Stop leaves the rest stopped, and opening it again verifies them.

#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "support/batch_fakes.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/batch/batch_progress_dialog.h"
#include "ui/main_window/batch_upgrade_launcher.h"
#include "ui/main_window/main_dialog.h"
#include "ui/modal_helper.h"
#include "ui/ui_wait.h"
#include "ui/upgrade/verdict_look.h"
#include "ui/upgrade/verify_upgrade_dialog.h"
#include "ui/upgrade/verify_window_fakes.h"

namespace {

// Each test gets a fresh main window with three devices, runs a batch upgrade by clicking its
// button, then drives the verification that follows through the same widgets a user would.
// useParts comes before batchUpgrade, so the fakes are in place when the run starts. The tests and
// the window share m_devices, which lets a test change the answers or watch the count of requests
// while a verification runs.
class VerifyUpgradeDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are written before the window is built, and m_dir already exists by then
        // because members are constructed before SetUp runs.
        ASSERT_TRUE(WriteVerifyTestSettings());
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{}; });
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
            m_window->addDevice(VerifyTestDevice(ip));
    }

    // Fake probe and delivery; verifying ones hand their transport opener on.
    void useParts(bool verifying) {
        if (!verifying) {
            UseFakeBatchParts(*m_window, m_events, nullptr);
            return;
        }
        // The window gets a factory, not finished parts. Each call builds a new VerifyUpgradeParts
        // around the one m_verifyClock, so a verification started later in the test stays on the
        // same clock.
        UseFakeBatchParts(*m_window, m_events, m_devices, [this] {
            VerifyUpgradeParts verify;
            verify.clock = m_verifyClock;
            return verify;
        });
    }
    // Runs a whole batch upgrade and returns once the launcher is idle. The handler is registered
    // before the click because the click is what brings up the modal dialog it has to close.
    void batchUpgrade() {
        WhenModal([](QWidget* modal) {
            auto* dialog = qobject_cast<BatchProgressDialog*>(modal);
            if (!dialog) return false;
            auto* close = dialog->findChild<QPushButton*>("closeButton");
            // Close becomes usable only when the run is over, so returning false here keeps the
            // handler waiting instead of closing the dialog in mid-run.
            if (!close->isEnabled()) return false;
            QTest::mouseClick(close, Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !m_window->batchUpgradeLauncher().running(); }));
    }
    QAction* verifyAction() const { return m_window->findChild<QAction*>("verifyUpgradeAction"); }

    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::unique_ptr<MainDialog> m_window;
    BatchEvents m_events;
    std::shared_ptr<AnsweringDevices> m_devices = std::make_shared<AnsweringDevices>();
    std::shared_ptr<Clock> m_verifyClock = std::make_shared<FromZeroClock>();
};

// A copy of what the dialog showed at one moment. It stays valid for comparison after the dialog
// changes or closes.
struct DialogSeen {
    QStringList verdicts;
    QStringList now;
    QString status;
};

// Reads the widgets, not the verification behind them, so the tests check what is displayed. Rows
// come in list order; column 6 holds the verdict and column 5 the version now reported. The dialog
// must not be null.
DialogSeen Read(VerifyUpgradeDialog* dialog) {
    DialogSeen seen;
    auto* list = dialog->findChild<QTreeWidget*>("verifyList");
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        seen.verdicts << list->topLevelItem(row)->text(6);
        seen.now << list->topLevelItem(row)->text(5);
    }
    seen.status = dialog->findChild<QLabel*>("verifyStatus")->text();
    return seen;
}

// Parts of a test that do not verify: no verification starts, so nothing is ever sent to
// the run's addresses, and the item stays disabled.
TEST_F(VerifyUpgradeDialogTest, ARunWhosePartsDoNotVerifyStartsNothing) {
    useParts(false);
    batchUpgrade();
    // Shows that the run did take place. Without this, the two checks below would also pass if
    // nothing had been started at all.
    EXPECT_FALSE(m_events.all().empty());
    EXPECT_EQ(m_window->verifyUpgradeItem().verification(), nullptr);
    EXPECT_FALSE(verifyAction()->isEnabled());
}

// One verification state is carried through three openings: stopped by its button, resumed and
// left running by Escape, then stopped for good. Each step relies on the state the previous one
// left.
TEST_F(VerifyUpgradeDialogTest, StopLeavesTheRestStoppedAndOpeningAgainVerifiesThem) {
    useParts(true);
    EXPECT_FALSE(verifyAction()->isEnabled());
    batchUpgrade();
    ASSERT_TRUE(WaitUntil([&] { return verifyAction()->isEnabled(); }));

    verifyAction()->trigger();
    VerifyUpgradeDialog* dialog = m_window->verifyUpgradeItem().dialog();
    ASSERT_NE(dialog, nullptr);
    // A modal dialog would block the main window for as long as devices are awaited, which may be
    // minutes.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        return Read(dialog).verdicts == QStringList{"upgraded", "waiting", "upgraded"};
    }));
    const DialogSeen first = Read(dialog);
    // One row is waiting, hence 1 of 3. Only the start is compared because the text after the
    // comma changes as time passes.
    EXPECT_TRUE(first.status.startsWith("Verifying: 1 of 3 awaited, "))
        << first.status.toStdString();
    QTest::mouseClick(dialog->findChild<QPushButton*>("stopButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Read(dialog).status.startsWith("Stopped"); }));
    const DialogSeen stopped = Read(dialog);
    EXPECT_FALSE(dialog->findChild<QPushButton*>("stopButton")->isEnabled());
    // Stop changes only the row still waiting; verdicts already reached are kept, which gives the
    // 2 of 3 in the status.
    EXPECT_EQ(stopped.verdicts, (QStringList{"upgraded", "stopped", "upgraded"}));
    EXPECT_EQ(stopped.status, "Stopped: 2 of 3 upgraded.");
    // The stopped row stands out; the upgraded ones read plain.
    {
        auto* list = dialog->findChild<QTreeWidget*>("verifyList");
        EXPECT_TRUE(list->topLevelItem(0)->icon(6).isNull());
        EXPECT_FALSE(list->topLevelItem(1)->icon(6).isNull());
        EXPECT_GE(ContrastRatio(list->topLevelItem(1)->foreground(6).color(),
                                list->palette().color(QPalette::Base)),
                  4.5);
    }
    QTest::mouseClick(dialog->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return m_window->verifyUpgradeItem().dialog() == nullptr; }));

    // Taken before the action is triggered, so that requests sent during the opening itself count
    // as new ones.
    const int askedBefore = m_devices->asked;
    verifyAction()->trigger();
    dialog = m_window->verifyUpgradeItem().dialog();
    ASSERT_NE(dialog, nullptr);
    // Read without waiting: the stopped row must be back to waiting as soon as the dialog opens,
    // with the two upgraded rows kept.
    const DialogSeen again = Read(dialog);
    EXPECT_EQ(again.verdicts, (QStringList{"upgraded", "waiting", "upgraded"}));
    EXPECT_TRUE(again.status.startsWith("Verifying: 1 of 3 awaited, "))
        << again.status.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return m_devices->asked > askedBefore; }));
    // Escape closes the dialog only: the verification goes on.
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return m_window->verifyUpgradeItem().dialog() == nullptr; }));
    // The pointer comes from the item, not from the dialog, and is used until the end of the test,
    // so the verification has to outlast the closing and reopening of its dialog.
    UpgradeVerification* verification = m_window->verifyUpgradeItem().verification();
    EXPECT_TRUE(verification->running());
    // Counted after the dialog has gone, so a higher number can only come from requests made with
    // no dialog open.
    const int askedAtClose = m_devices->asked;
    EXPECT_TRUE(WaitUntil([&] { return m_devices->asked > askedAtClose; }));
    // Opened again, it shows the same running verification; its Stop ends it.
    verifyAction()->trigger();
    dialog = m_window->verifyUpgradeItem().dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Read(dialog).verdicts, (QStringList{"upgraded", "waiting", "upgraded"}));
    // The item again raises the dialog already open rather than opening a second.
    verifyAction()->trigger();
    EXPECT_EQ(m_window->verifyUpgradeItem().dialog(), dialog);
    // Equal pointers alone would not reveal a second dialog on screen. Closed dialogs may still be
    // children of the window, so only visible ones are counted.
    int shown = 0;
    for (VerifyUpgradeDialog* open : m_window->findChildren<VerifyUpgradeDialog*>())
        shown += open->isVisible();
    EXPECT_EQ(shown, 1);
    QTest::mouseClick(dialog->findChild<QPushButton*>("stopButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !verification->running(); }));
    EXPECT_TRUE(verification->anyStopped());
}

// Closed at once, the verification goes on behind it: the window's status line follows
// it, hides at its end, and the pane gets the counts by verdict.
TEST_F(VerifyUpgradeDialogTest, WindowShowsTheStatusThenTheCountsAtTheEnd) {
    useParts(true);
    // Replaces the factory set by useParts, so it has to follow that call. A steady clock and a
    // deadline of 2500 ms let the verification run out by itself within the test.
    m_window->verifyUpgradeItem().setParts([this] {
        VerifyUpgradeParts verify;
        verify.clock = std::make_shared<SteadyClock>();
        verify.openTransport = [this](std::string&) { return m_devices; };
        verify.options.deadlineMs = 2500;
        return verify;
    });
    auto* status = m_window->findChild<QLabel*>("verifyStatusLabel");
    ASSERT_NE(status, nullptr);
    // isHidden asks about the label itself, whereas isVisible would also be false if a parent were
    // hidden.
    EXPECT_TRUE(status->isHidden());
    batchUpgrade();
    verifyAction()->trigger();
    ASSERT_NE(m_window->verifyUpgradeItem().dialog(), nullptr);
    QTest::keyClick(m_window->verifyUpgradeItem().dialog(), Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return m_window->verifyUpgradeItem().dialog() == nullptr; }));

    QStringList texts;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Runs on every poll and keeps a text only when it differs from the last one kept: A,
            // A, B is stored as A, B.
            if (status->isVisible() && (texts.isEmpty() || texts.back() != status->text()))
                texts << status->text();
            return !m_window->verifyUpgradeItem().verification()->running();
        },
        10000));
    // Two different texts prove that the line follows the verification instead of being set once.
    ASSERT_GE(texts.size(), 2) << texts.join(" / ").toStdString();
    for (const QString& text : texts)
        EXPECT_TRUE(QRegularExpression("^Verifying: [0-3] of 3 awaited, [0-3] s left$")
                        .match(text)
                        .hasMatch())
            << text.toStdString();
    // The unchanged device is awaited to its deadline.
    EXPECT_TRUE(texts.back().startsWith("Verifying: 1 of 3 awaited, "));
    ASSERT_TRUE(WaitUntil([&] { return status->isHidden(); }));

    auto* pane = m_window->findChild<QListWidget*>("messagePane");
    ASSERT_TRUE(WaitUntil([&] { return pane->count() > 0; }));
    // The last item is checked because the pane may hold earlier messages. The device still
    // awaited at the deadline is counted as unchanged, so 2 and 1 make up the 3.
    EXPECT_EQ(pane->item(pane->count() - 1)->text(),
              "Verification: 2 of 3 upgraded, 1 unchanged");
}

// The batch dialog's Verify Upgrade...: after the run's own buttons, usable once the run
// has ended, and it opens the run's verification; a run whose parts do not verify has
// no such button.
TEST_F(VerifyUpgradeDialogTest, BatchDialogOpensTheRunsVerification) {
    // Both passes use one window, and false has to come first: the verifying pass leaves its
    // dialog open, which would break the check that no dialog exists.
    for (const bool verifying : {false, true}) {
        SCOPED_TRACE(verifying ? "verifying" : "not verifying");
        useParts(verifying);
        bool hadButton = false;
        bool disabledWhileRunning = false;
        QStringList tabChain;  // the buttons, from Close on
        WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<BatchProgressDialog*>(modal);
            if (!dialog) return false;
            auto* close = dialog->findChild<QPushButton*>("closeButton");
            auto* verify = dialog->findChild<QPushButton*>("verifyButton");
            hadButton = verify != nullptr;
            // Once set, this stays true, so later polls with the buttons enabled do not erase what
            // was seen during the run.
            if (verify && !close->isEnabled() && !verify->isEnabled())
                disabledWhileRunning = true;
            if (!close->isEnabled()) return false;
            if (!verify) {
                QTest::mouseClick(close, Qt::LeftButton);
                return true;
            }
            if (!verify->isEnabled()) return false;
            // The focus chain is circular, so the walk ends on returning to Close. The limit of
            // five is one more than the four names expected, so an extra button shows up as a
            // mismatch.
            for (QWidget* w = close; tabChain.size() < 5; w = w->nextInFocusChain()) {
                if (qobject_cast<QPushButton*>(w)) tabChain << w->objectName();
                if (w->nextInFocusChain() == close) break;
            }
            // This click also ends the batch dialog, so Close is not pressed in this pass.
            QTest::mouseClick(verify, Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"),
                          Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !m_window->batchUpgradeLauncher().running(); }));
        ASSERT_TRUE(WaitUntil([&] { return m_window->batchUpgradeLauncher().dialog() == nullptr; }));
        EXPECT_EQ(hadButton, verifying);
        if (!verifying) {
            EXPECT_EQ(m_window->verifyUpgradeItem().dialog(), nullptr);
            continue;
        }
        EXPECT_TRUE(disabledWhileRunning);
        EXPECT_EQ(tabChain,
                  (QStringList{"closeButton", "stopButton", "pauseButton", "verifyButton"}));
        VerifyUpgradeDialog* dialog = m_window->verifyUpgradeItem().dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(Read(dialog).verdicts.size(), 3);
    }
}

// Two versions for one device within a round: "conflict", with both answers where the
// version would be.
TEST_F(VerifyUpgradeDialogTest, AConflictShowsBothAnswers) {
    // Set before the run so that the verification meets conflicting answers from its first round.
    m_devices->conflicting = true;
    useParts(true);
    batchUpgrade();
    ASSERT_TRUE(WaitUntil([&] { return verifyAction()->isEnabled(); }));
    verifyAction()->trigger();
    VerifyUpgradeDialog* dialog = m_window->verifyUpgradeItem().dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        return Read(dialog).verdicts == QStringList{"upgraded", "waiting", "conflict"};
    }));
    const DialogSeen seen = Read(dialog);
    EXPECT_EQ(seen.now.value(0), "V1");
    // Both answers come from the same address, so it is the differing versions, V1 and V9, that
    // make the conflict. value() yields an empty string for a missing row, which fails the
    // comparison without crashing.
    EXPECT_EQ(seen.now.value(2),
              "10.0.0.3 answered V1 from 10.0.0.3 and V9 from 10.0.0.3 in one round");
    // A conflict is trouble: it stands out as the other failed verdicts do.
    auto* list = dialog->findChild<QTreeWidget*>("verifyList");
    EXPECT_FALSE(list->topLevelItem(2)->icon(6).isNull());
}

// With no keys written the defaults apply. Values are in seconds in the file and milliseconds in
// the options, so 7 becomes 7000.
TEST(VerifyUpgradeOptionsTest, SecondsAndSettleFromSetupIni) {
    ScopedWorkDir dir;
    ProfileFile ini = ProfileFile::SetupIni();
    VerifyOptions options = ReadVerifyUpgradeOptions(ini);
    EXPECT_EQ(options.deadlineMs, 300000u);
    EXPECT_EQ(options.settleMs, 30000u);
    ini.writeString("Verify Upgrade", "Seconds", "60");
    ini.writeString("Verify Upgrade", "Settle", "7");
    options = ReadVerifyUpgradeOptions(ini);
    EXPECT_EQ(options.deadlineMs, 60000u);
    EXPECT_EQ(options.settleMs, 7000u);
    // Zero is raised to one second; it neither disables settling nor falls back to the default of
    // 30000 ms.
    ini.writeString("Verify Upgrade", "Settle", "0");
    EXPECT_EQ(ReadVerifyUpgradeOptions(ini).settleMs, 1000u);
}

}  // namespace
