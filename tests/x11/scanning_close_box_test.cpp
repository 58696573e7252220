// The Scanning dialog under a real window manager: no close box and no close action, so
// neither a click, Alt+F4 nor a pager's close request ends it; Escape and OK still do.

#include <gtest/gtest.h>
#include <QDialog>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "discovery/scan_progress.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/ui_wait.h"
#include "x_session.h"

namespace {

constexpr int kManageWaitMs = 10000;

bool Xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

class ScanningCloseBoxTest : public ::testing::Test {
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

    xcb_window_t id(QWidget* window) { return xcb_window_t(window->winId()); }

    // Managed, with the actions Openbox allows it.
    std::vector<xcb_atom_t> allowedActions(QWidget* window) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                return m_reader->property(id(window), "WM_STATE") &&
                       m_reader->property(id(window), "_NET_WM_ALLOWED_ACTIONS");
            },
            kManageWaitMs))
            << "not managed by the window manager";
        return m_reader->atoms(id(window), "_NET_WM_ALLOWED_ACTIONS");
    }
    bool allows(const std::vector<xcb_atom_t>& actions, const std::string& name) {
        return std::find(actions.begin(), actions.end(), m_reader->atom(name)) != actions.end();
    }
    bool active(QWidget* window) {
        return WaitUntil(
            [&] {
                return m_reader->activeWindow() == id(window) &&
                       QApplication::activeWindow() == window;
            },
            kManageWaitMs);
    }
    // A dialog with a close box: what the same requests do to a window that has one, and
    // a mark that every request sent before it has been handled.
    // A child of the modal window, so that its modality does not block it.
    std::unique_ptr<QDialog> closableDialog(QWidget* parent = nullptr) {
        auto dialog = std::make_unique<QDialog>(parent);
        dialog->setWindowTitle(QStringLiteral("closable"));
        dialog->resize(200, 100);
        dialog->move(600, 400);
        dialog->show();
        EXPECT_TRUE(allows(allowedActions(dialog.get()), "_NET_WM_ACTION_CLOSE"));
        return dialog;
    }

    ScanProgress m_progress;
    std::unique_ptr<XPropertyReader> m_reader;
};

TEST_F(ScanningCloseBoxTest, WindowManagerOffersNoCloseAndDrawsNoBox) {
    ScanningDialog dialog(m_progress);
    dialog.show();
    const std::vector<xcb_atom_t> actions = allowedActions(&dialog);
    // Read right: it may be moved.
    EXPECT_TRUE(allows(actions, "_NET_WM_ACTION_MOVE"));
    EXPECT_FALSE(allows(actions, "_NET_WM_ACTION_CLOSE"));
    // Nor a minimise or maximise box in its place.
    EXPECT_FALSE(allows(actions, "_NET_WM_ACTION_MINIMIZE"));
    EXPECT_FALSE(allows(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ"));
    EXPECT_FALSE(allows(actions, "_NET_WM_ACTION_RESIZE"));
}

TEST_F(ScanningCloseBoxTest, CloseRequestsLeaveItOpen) {
    ScanningDialog dialog(m_progress);
    dialog.show();
    ASSERT_FALSE(allows(allowedActions(&dialog), "_NET_WM_ACTION_CLOSE"));
    std::unique_ptr<QDialog> mark = closableDialog();

    // A pager's request to the window manager, then the same for the mark.
    m_reader->sendClientMessage(id(&dialog), "_NET_CLOSE_WINDOW", {0, 2, 0, 0, 0}, true);
    m_reader->sendClientMessage(id(mark.get()), "_NET_CLOSE_WINDOW", {0, 2, 0, 0, 0}, true);
    ASSERT_TRUE(WaitUntil([&] { return !mark->isVisible(); })) << "the mark was not closed";
    EXPECT_TRUE(dialog.isVisible());

    // WM_DELETE_WINDOW sent to it straight, as a window manager would on a close.
    mark->show();
    ASSERT_TRUE(WaitUntil([&] { return m_reader->property(id(mark.get()), "WM_STATE").has_value(); },
                          kManageWaitMs));
    const std::array<std::uint32_t, 5> deleteWindow{m_reader->atom("WM_DELETE_WINDOW"),
                                                    XCB_CURRENT_TIME, 0, 0, 0};
    m_reader->sendClientMessage(id(&dialog), "WM_PROTOCOLS", deleteWindow, false);
    m_reader->sendClientMessage(id(mark.get()), "WM_PROTOCOLS", deleteWindow, false);
    ASSERT_TRUE(WaitUntil([&] { return !mark->isVisible(); })) << "the mark was not closed";
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ScanningCloseBoxTest, AltF4DoesNothingEscapeCloses) {
    ScanningDialog dialog(m_progress);
    // As the Scan command opens it: modal, and so made the active window.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_TRUE(active(&dialog));
    ASSERT_TRUE(Xdotool({"key", "--clearmodifiers", "alt+F4"}));
    // The same key on the mark, after it: once the mark has gone, the first was handled.
    std::unique_ptr<QDialog> mark = closableDialog(&dialog);
    mark->activateWindow();
    ASSERT_TRUE(active(mark.get()));
    ASSERT_TRUE(Xdotool({"key", "--clearmodifiers", "alt+F4"}));
    ASSERT_TRUE(WaitUntil([&] { return !mark->isVisible(); })) << "Alt+F4 closed nothing";
    EXPECT_TRUE(dialog.isVisible());

    // Escape closes it, with OK still disabled.
    dialog.activateWindow();
    ASSERT_TRUE(active(&dialog));
    ASSERT_FALSE(dialog.findChild<QPushButton*>("okButton")->isEnabled());
    ASSERT_TRUE(Xdotool({"key", "Escape"}));
    EXPECT_TRUE(WaitUntil([&] { return !dialog.isVisible(); }));
}

}  // namespace
