// After the factory-reset wait dialog ends, in each of its ways, the main window is the
// active window again under a real window manager: Openbox marks it active and the
// keyboard goes to it.

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "discovery/device_info.h"
#include "support/no_launcher.h"
#include "support/reset_fakes.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/modal_helper.h"
#include "ui/platform/qt_message_box_service.h"
#include "ui/widgets/question_box.h"
#include "ui/main_window/restore_command.h"
#include "ui/reset/restore_wait_dialog.h"
#include "ui/ui_wait.h"
#include "x_session.h"

namespace {

DeviceInfo Device(const std::string& ip) {
    DeviceInfo device;
    std::memset(device.ip_address, 0, sizeof device.ip_address);
    std::memcpy(device.ip_address, ip.data(), ip.size());
    return device;
}

QMessageBox* BoxWith(QWidget* modal, const std::string& text) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    return box && box->text().toStdString() == text ? box : nullptr;
}

// Input through the X server itself (XTEST), as a person's: the window manager sees the
// clicks and keys with their times, as it does on a desktop.
bool Xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// A click on the middle of widget, placed relative to its top-level window as the server
// has it (the window manager moves windows after Qt placed them).
void RealClick(QWidget* widget) {
    const QPoint at = widget->mapTo(widget->window(), widget->rect().center());
    Xdotool({"mousemove", "--window", QString::number(widget->window()->winId()),
             QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

void Click(QMessageBox* box, QMessageBox::StandardButton which) {
    RealClick(box->button(which));
}

struct FocusCase {
    std::string name;
    std::vector<bool> verdicts;  // the probe's, from the first probe on
    // Ticks run (3 s apart on the fake clock) once the wait dialog is up.
    int ticks;
    std::uint32_t lastTickLateMs;  // added before the last tick (a time-out)
    ResetOutcome outcome;          // when the dialog is closed
    bool cancelQuestion;           // closed through the question (answered Yes)
    bool escape;                   // Escape rather than the button
};

void PrintTo(const FocusCase& c, std::ostream* out) {
    *out << c.name;
}

class RestoreFocusTest : public ::testing::TestWithParam<FocusCase> {
protected:
    void SetUp() override {
        XSession* session = CurrentXSession();
        if (!session || !session->running())
            GTEST_SKIP() << (session ? session->whyNot() : std::string("no X session"));
        if (!Xdotool({"version"}))
            GTEST_SKIP() << "xdotool is not installed (scripts/install-deps.sh)";
        m_reader = std::make_unique<XPropertyReader>(session->display());
        ASSERT_TRUE(m_reader->connected());
    }

    // Managed by the window manager (WM_STATE set), so that input can reach it.
    bool managed(QWidget* window) {
        return WaitUntil(
            [&] {
                return m_reader->property(xcb_window_t(window->winId()), "WM_STATE").has_value();
            },
            10000);
    }

    // Openbox's mark and Qt's own view (from the focus events the server sends) agree.
    bool mainWindowActive(MainDialog& window) {
        return m_reader->activeWindow() == xcb_window_t(window.winId()) &&
               QApplication::activeWindow() == &window;
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<XPropertyReader> m_reader;
};

TEST_P(RestoreFocusTest, MainWindowIsActiveAgainAfterTheWaitDialog) {
    const FocusCase& c = GetParam();
    auto clock = std::make_shared<FakeClock>(1000);
    auto probe = std::make_shared<ScriptedProbe>(*clock);
    probe->verdicts.assign(c.verdicts.begin(), c.verdicts.end());
    auto boxes = std::make_shared<QtMessageBoxService>();
    MainDialog window("Korvadesk", boxes, std::make_shared<NoLauncher>(),
                      [] { return std::vector<std::string>{"127.0.0.1"}; });
    RestoreWaitParts parts;
    parts.clock = clock;
    parts.probe = probe;
    parts.sender = std::make_shared<RecordingSender>(*clock);
    parts.questions = std::make_shared<QtQuestionBox>();
    window.restoreCommand().setParts(parts);
    // As the application runs it: modal, on top of nothing.
    window.setWindowModality(Qt::ApplicationModal);
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return mainWindowActive(window); })) << "never active at all";
    window.addDevice(Device("127.0.0.9"));
    DeviceListCtrl* list = window.deviceList();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(0, 1)).center());
    ASSERT_EQ(list->selectionMark(), 0);

    std::optional<ResetOutcome> outcome;
    bool waitDialogActive = false;
    WhenModal([&](QWidget* modal) {
        if (QMessageBox* box = BoxWith(modal, "Confirm to restore the factory default settings?")) {
            if (box->isActiveWindow() && managed(box)) Click(box, QMessageBox::Yes);
            return false;
        }
        if (QMessageBox* box = qobject_cast<QMessageBox*>(modal)) {
            if (box->objectName() != QStringLiteral("questionBox") || !box->isActiveWindow() ||
                !managed(box))
                return false;
            Click(box, QMessageBox::Yes);
            return true;
        }
        auto* wait = qobject_cast<RestoreWaitDialog*>(modal);
        if (!wait || outcome) return false;
        // It has the focus while it is up, as any new dialog does.
        if (!WaitUntil([&] { return QApplication::activeWindow() == wait; }) || !managed(wait))
            return false;
        waitDialogActive = true;
        for (int i = 0; i < c.ticks; ++i) {
            clock->now += 3000 + (i + 1 == c.ticks ? c.lastTickLateMs : 0);
            wait->tick();
        }
        outcome = wait->handshake().outcome();
        if (c.escape)
            Xdotool({"key", "Escape"});
        else
            RealClick(wait->findChild<QPushButton*>("noButton"));
        return !c.cancelQuestion;
    });
    // A click that went astray must fail the case, not hang it.
    bool stuck = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        stuck = true;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top);
                dialog && dialog != &window && dialog->isVisible())
                dialog->done(QDialog::Rejected);
    });
    watchdog.start(15000);
    window.restore();
    watchdog.stop();
    ASSERT_FALSE(stuck) << "the dialogs did not end";

    EXPECT_TRUE(waitDialogActive);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_TRUE(WaitUntil([&] { return mainWindowActive(window); }, 3000))
        << "active: " << m_reader->activeWindow() << ", main window: " << window.winId()
        << ", Qt's active window: " << QApplication::activeWindow();
    // And the server sends the keyboard to it.
    EXPECT_EQ(m_reader->inputFocus(), xcb_window_t(window.winId()));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RestoreFocusTest,
    ::testing::Values(
        FocusCase{"YesToTheCancelQuestion", {true}, 0, 0, ResetOutcome::Running, true, false},
        FocusCase{
            "EscapeThenYesToTheCancelQuestion", {true}, 0, 0, ResetOutcome::Running, true, true},
        FocusCase{"YesToTheQuestionAfterTheSecondRequest",
                  {true, false, true},
                  2,
                  0,
                  ResetOutcome::Running,
                  true,
                  false},
        FocusCase{"OkAfterSuccess",
                  {true, false, true, false},
                  3,
                  0,
                  ResetOutcome::Completed,
                  false,
                  false},
        FocusCase{"OkAfterFailure", {false}, 0, 0, ResetOutcome::Failed, false, false},
        FocusCase{"OkAfterTimeOut", {true}, 1, 300000, ResetOutcome::TimedOut, false, false}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
