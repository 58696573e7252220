#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

// An X server (Xvfb, on a free display number it picks itself) with a window manager
// (Openbox) for the tests that need what a real desktop does to windows. Both are
// stopped when the session goes, and also when the test process dies some other way
// (they get SIGTERM when their parent ends).
class XSession {
public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool running() const { return m_display.has_value(); }
    // Why not, when not running.
    const std::string& whyNot() const { return m_whyNot; }
    // ":N".
    std::string display() const;

private:
    bool startServer();
    bool startWindowManager();
    void stop(pid_t& pid);

    pid_t m_server = -1;
    pid_t m_windowManager = -1;
    std::optional<int> m_display;
    std::string m_whyNot;
};

// The session of this test process: set by the test main while one runs.
XSession* CurrentXSession();
void SetCurrentXSession(XSession* session);

// A client connection of its own to the session's display, reading window properties as
// any other X client would (xprop does the same).
class XPropertyReader {
public:
    explicit XPropertyReader(const std::string& display);
    ~XPropertyReader();
    XPropertyReader(const XPropertyReader&) = delete;
    XPropertyReader& operator=(const XPropertyReader&) = delete;

    bool connected() const { return m_connection != nullptr; }
    // The property's bytes; nullopt when the window has no such property.
    std::optional<std::string> property(xcb_window_t window, const std::string& name);
    xcb_window_t rootWindow() const { return m_root; }
    // The window the window manager marks active (_NET_ACTIVE_WINDOW on the root), 0 if none.
    xcb_window_t activeWindow();
    // The window that has the keyboard focus.
    xcb_window_t inputFocus();
    // Mapped with all its ancestors (a window that no longer exists is not).
    bool viewable(xcb_window_t window);
    // A 1x1 window of this connection, mapped; and its end.
    xcb_window_t mapProbeWindow();
    void destroyWindow(xcb_window_t window);
    // A property change on the root window: an event for the window manager.
    void touchRoot();
    xcb_atom_t atom(const std::string& name);
    // The atoms of a property of type ATOM (e.g. _NET_WM_ALLOWED_ACTIONS), in order.
    std::vector<xcb_atom_t> atoms(xcb_window_t window, const std::string& name);
    // A client message about window of the given type, as a pager or a window manager sends
    // one: to the root window (for the window manager) or to the window itself.
    void sendClientMessage(xcb_window_t window, const std::string& type,
                           const std::array<std::uint32_t, 5>& data, bool toRoot);

private:

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};
