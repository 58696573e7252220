// The session the x11 tests run in: once it is up, a window mapped at once is managed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/wait_for.h"
#include "x_session.h"

namespace {

// A session of its own points DISPLAY at its server; the rest of this process keeps the one
// it was started with.
class DisplayKept {
public:
    DisplayKept() {
        if (const char* display = std::getenv("DISPLAY")) m_display = display;
    }
    ~DisplayKept() {
        if (m_display)
            ::setenv("DISPLAY", m_display->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    DisplayKept(const DisplayKept&) = delete;
    DisplayKept& operator=(const DisplayKept&) = delete;

private:
    std::optional<std::string> m_display;
};

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

TEST(XSessionTest, WindowMappedAsSoonAsItIsUpIsManaged) {
    DisplayKept kept;
    XSession session;
    if (!session.running()) GTEST_SKIP() << session.whyNot();

    // As a test's first window: created and mapped straight after the session is there,
    // nothing else sent to the window manager after it.
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, XcbDisconnect> connection(
        xcb_connect(session.display().c_str(), &screenNumber));
    ASSERT_TRUE(connection && !xcb_connection_has_error(connection.get()));
    xcb_connection_t* c = connection.get();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    ASSERT_NE(screens.data, nullptr);
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 10, 10, 100, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    xcb_flush(c);

    XPropertyReader reader(session.display());
    ASSERT_TRUE(reader.connected());
    EXPECT_TRUE(WaitFor([&] { return reader.property(window, "WM_STATE").has_value(); }))
        << "the window manager left the window unmanaged";
    // Nor does the session leave a window of its own behind for the tests to meet.
    EXPECT_TRUE(WaitFor([&] {
        return reader.atoms(reader.rootWindow(), "_NET_CLIENT_LIST") ==
               std::vector<xcb_atom_t>{window};
    })) << "the window manager lists more than the window";
}

}  // namespace
