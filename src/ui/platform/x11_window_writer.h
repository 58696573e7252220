#pragma once

#include <xcb/xcb.h>

#include <functional>

class QWidget;

// What a window's X11 properties need from us: its connection and window, and a named atom.
struct X11Window {
    xcb_connection_t* connection = nullptr;
    xcb_window_t id = 0;

    // XCB_ATOM_NONE when the server does not know or cannot make the name.
    xcb_atom_t atom(const char* name) const;
};

// Qt writes a window's properties again whenever it creates the native window; a Show comes
// before the window is mapped. So `write` runs now (the native window made at once) and
// again at each Show and each new native window, before the window manager looks. Returns
// false, doing nothing, where the platform is not X11.
bool KeepWrittenOnShow(QWidget* window, std::function<void(const X11Window&)> write);
