// Verify Upgrade under a real window manager, with input through the X server: Escape on
// the dialog closes only the dialog while the window follows the verification to its end,
// and a click on the batch dialog's Verify Upgrade... opens the run's verification in a
// dialog that the window manager manages and gives the focus. Devices and transport are
// stand-ins in this process: nothing is sent anywhere.

#include <gtest/gtest.h>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/batch/batch_progress_dialog.h"
#include "ui/main_window/main_dialog.h"
#include "ui/ui_wait.h"
#include "ui/upgrade/verify_upgrade_dialog.h"
#include "ui/upgrade/verify_window_fakes.h"
#include "x_session.h"

namespace {

constexpr int kManageWaitMs = 10000;
// The verification's deadline: far beyond anything the test waits for, so that only the
// test's skip of the clock brings it.
constexpr std::uint32_t kDeadlineMs = 600000;
constexpr std::uint32_t kNormalState = 1;  // ICCCM WM_STATE

bool Xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// A click on the middle of widget, placed relative to its top-level window as the server
// has it (the window manager moves windows after Qt placed them).
bool RealClick(QWidget* widget) {
    const QPoint at = widget->mapTo(widget->window(), widget->rect().center());
    return Xdotool({"mousemove", "--window", QString::number(widget->window()->winId()),
                    QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

QStringList Column(QTreeWidget* list, int column) {
    QStringList out;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        out << list->topLevelItem(row)->text(column);
    return out;
}

class VerifyUpgradeWindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        XSession* session = CurrentXSession();
        if (!session || !session->running())
            GTEST_SKIP() << (session ? session->whyNot() : std::string("no X session"));
        if (!Xdotool({"version"}))
            GTEST_SKIP() << "xdotool is not installed (scripts/install-deps.sh)";
        m_reader = std::make_unique<XPropertyReader>(session->display());
        ASSERT_TRUE(m_reader->connected());
        ASSERT_TRUE(WriteVerifyTestSettings());
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{}; });
        for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
            m_window->addDevice(VerifyTestDevice(ip));
        UseFakeBatchParts(*m_window, m_events, m_devices, [this] {
            VerifyUpgradeParts verify;
            verify.clock = m_verifyClock;
            verify.options.deadlineMs = kDeadlineMs;
            return verify;
        });
        // As the application runs it: modal, on top of nothing.
        m_window->setWindowModality(Qt::ApplicationModal);
        m_window->show();
        ASSERT_TRUE(WaitUntil([&] { return managed(m_window.get()) && focused(m_window.get()); },
                              kManageWaitMs))
            << "the main window was never managed and focused";
    }

    static xcb_window_t id(QWidget* window) { return xcb_window_t(window->winId()); }

    // Framed by the window manager and in the normal state (not iconic, not withdrawn).
    bool managed(QWidget* window) {
        const auto state = m_reader->property(id(window), "WM_STATE");
        if (!state || state->size() < sizeof(std::uint32_t)) return false;
        std::uint32_t value = 0;
        std::memcpy(&value, state->data(), sizeof value);
        return value == kNormalState && m_reader->viewable(id(window));
    }
    // Openbox marks it active, the server sends it the keyboard, and Qt has seen both.
    bool focused(QWidget* window) {
        return m_reader->activeWindow() == id(window) && m_reader->inputFocus() == id(window) &&
               QApplication::activeWindow() == window;
    }

    // A batch run on all three devices, with act called on its dialog until it returns
    // true; the dialog is ended after 15 s whatever act does, so that input that went
    // astray fails the test rather than hanging it. False when it had to be.
    bool batchUpgrade(const std::function<bool(BatchProgressDialog*)>& act) {
        // The run's dialog is modal, so the test acts from timers while it runs.
        bool acted = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<BatchProgressDialog*>(QApplication::activeModalWidget());
            if (!acted && dialog) acted = act(dialog);
        });
        poll.start(10);
        bool stuck = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            stuck = true;
            if (QDialog* dialog = m_window->batchUpgradeLauncher().dialog())
                dialog->done(QDialog::Rejected);
        });
        watchdog.start(15000);
        QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
        watchdog.stop();
        poll.stop();
        return !stuck && WaitUntil([&] { return !m_window->batchUpgradeLauncher().running(); });
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<XPropertyReader> m_reader;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    BatchEvents m_events;
    std::shared_ptr<AnsweringDevices> m_devices = std::make_shared<AnsweringDevices>();
    std::shared_ptr<FromZeroClock> m_verifyClock = std::make_shared<FromZeroClock>();
    std::unique_ptr<MainDialog> m_window;
};

TEST_F(VerifyUpgradeWindowManagerTest, EscapeClosesTheDialogAndTheWindowFollowsToTheEnd) {
    ASSERT_TRUE(batchUpgrade([](BatchProgressDialog* dialog) {
        auto* close = dialog->findChild<QPushButton*>("closeButton");
        if (!close->isEnabled()) return false;
        QTest::mouseClick(close, Qt::LeftButton);
        return true;
    })) << "the batch run's dialog did not end";
    m_window->findChild<QAction*>("verifyUpgradeAction")->trigger();
    VerifyUpgradeDialog* dialog = m_window->verifyUpgradeItem().dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return managed(dialog) && focused(dialog); }, kManageWaitMs))
        << "the dialog was never managed and focused";
    const xcb_window_t dialogWindow = id(dialog);
    UpgradeVerification* verification = m_window->verifyUpgradeItem().verification();
    ASSERT_NE(verification, nullptr);

    ASSERT_TRUE(Xdotool({"key", "Escape"}));
    ASSERT_TRUE(WaitUntil([&] { return m_window->verifyUpgradeItem().dialog() == nullptr; }))
        << "Escape did not close the dialog";
    EXPECT_TRUE(WaitUntil([&] { return !m_reader->viewable(dialogWindow); }))
        << "the dialog's window is still on the screen";
    // The window has the focus again while the verification goes on.
    EXPECT_TRUE(WaitUntil([&] { return focused(m_window.get()); }, kManageWaitMs));
    ASSERT_EQ(m_window->verifyUpgradeItem().verification(), verification);
    EXPECT_TRUE(verification->running());
    // The devices are still asked once the dialog has gone.
    const int askedAtClose = m_devices->asked;
    EXPECT_TRUE(WaitUntil([&] { return m_devices->asked > askedAtClose; }, 10000));

    // The window's status line counts down and follows the verdicts: the upgraded two
    // leave the unchanged one awaited.
    auto* status = m_window->findChild<QLabel*>("verifyStatusLabel");
    ASSERT_NE(status, nullptr);
    QStringList texts;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (status->isVisible() && (texts.isEmpty() || texts.back() != status->text()))
                texts << status->text();
            return texts.size() >= 3 && texts.back().startsWith("Verifying: 1 of 3 awaited, ");
        },
        15000))
        << texts.join(" / ").toStdString();
    const QRegularExpression running("^Verifying: ([1-3]) of 3 awaited, (\\d+) s left$");
    // Seconds of the deadline's, counted down: none go back up, none are gone yet.
    int lastSeconds = int(kDeadlineMs / 1000) + 5;
    for (const QString& text : texts) {
        const QRegularExpressionMatch match = running.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        const int seconds = match.captured(2).toInt();
        EXPECT_LE(seconds, lastSeconds) << texts.join(" / ").toStdString();
        EXPECT_GT(seconds, int(kDeadlineMs / 1000) - 120) << text.toStdString();
        lastSeconds = seconds;
    }
    EXPECT_TRUE(verification->running());

    // The deadline comes: the unchanged device gets its verdict, the line goes, and the
    // pane has the counts.
    m_verifyClock->skip(kDeadlineMs);
    ASSERT_TRUE(WaitUntil([&] { return !verification->running(); }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return status->isHidden(); }));
    auto* pane = m_window->findChild<QListWidget*>("messagePane");
    ASSERT_TRUE(WaitUntil([&] { return pane->count() > 0; }));
    EXPECT_EQ(pane->item(pane->count() - 1)->text(),
              "Verification: 2 of 3 upgraded, 1 unchanged");
    EXPECT_EQ(m_window->verifyUpgradeItem().dialog(), nullptr);
}

TEST_F(VerifyUpgradeWindowManagerTest, ClickOnVerifyUpgradeOpensTheRunsVerification) {
    xcb_window_t batchWindow = 0;
    bool clicked = false;
    ASSERT_TRUE(batchUpgrade([&](BatchProgressDialog* dialog) {
        auto* verify = dialog->findChild<QPushButton*>("verifyButton");
        if (!verify || !verify->isEnabled() || !managed(dialog) || !focused(dialog))
            return false;
        batchWindow = id(dialog);
        clicked = RealClick(verify);
        return true;
    })) << "the click did not end the batch run's dialog";
    ASSERT_TRUE(clicked);
    // The run reached every device.
    int delivered = 0;
    for (const std::string& event : m_events.all()) delivered += event.rfind("deliver ", 0) == 0;
    EXPECT_EQ(delivered, 3);
    EXPECT_FALSE(m_reader->viewable(batchWindow));

    VerifyUpgradeDialog* dialog = m_window->verifyUpgradeItem().dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isModal());
    // Framed, placed over the window it belongs to, and given the focus.
    ASSERT_TRUE(WaitUntil([&] { return managed(dialog) && focused(dialog); }, kManageWaitMs))
        << "active: " << m_reader->activeWindow() << ", focus: " << m_reader->inputFocus()
        << ", dialog: " << id(dialog);
    const auto transientFor = m_reader->property(id(dialog), "WM_TRANSIENT_FOR");
    ASSERT_TRUE(transientFor && transientFor->size() == sizeof(xcb_window_t));
    xcb_window_t owner = 0;
    std::memcpy(&owner, transientFor->data(), sizeof owner);
    EXPECT_EQ(owner, id(m_window.get()));
    EXPECT_TRUE(m_reader->property(id(dialog), "_NET_FRAME_EXTENTS").has_value());

    // The run's own targets, with their verdicts as the verification reaches them.
    auto* list = dialog->findChild<QTreeWidget*>("verifyList");
    EXPECT_EQ(Column(list, 0), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    EXPECT_TRUE(WaitUntil(
        [&] { return Column(list, 6) == QStringList{"upgraded", "waiting", "upgraded"}; },
        10000))
        << Column(list, 6).join(", ").toStdString();
    EXPECT_TRUE(m_window->verifyUpgradeItem().verification()->running());
}

}  // namespace
