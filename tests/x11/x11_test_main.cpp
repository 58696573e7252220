#include <gtest/gtest.h>
#include <QApplication>

#include <memory>

#include "support/test_home.h"
#include "x_session.h"

// GoogleTest entry for the tests under a real X server with a window manager: the
// session is started only when tests run (not when CTest lists them), before the
// QApplication that connects to it, and stopped after it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // Before the session: the X server and the window manager read it too.
    const TestHome home;
    XSession session;
    SetCurrentXSession(&session);
    // Without a session the tests skip, saying why; the application object still needs a
    // platform.
    qputenv("QT_QPA_PLATFORM", session.running() ? "xcb" : "offscreen");
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    int result = 0;
    {
        QApplication app(argc, argv);
        // As the application names itself: Qt falls back to this name for an empty title.
        QApplication::setApplicationName(QStringLiteral("Korvadesk"));
        result = RUN_ALL_TESTS();
    }
    SetCurrentXSession(nullptr);
    return result;
}
