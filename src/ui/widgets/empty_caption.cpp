#include "ui/widgets/empty_caption.h"

#include <QWidget>

#include "ui/platform/x11_window_writer.h"

void KeepEmptyCaption(QWidget* window) {
    KeepWrittenOnShow(window, [window](const X11Window& x11) {
        if (!window->windowTitle().isEmpty()) return;
        const xcb_atom_t netWmName = x11.atom("_NET_WM_NAME");
        const xcb_atom_t utf8 = x11.atom("UTF8_STRING");
        if (netWmName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
            xcb_change_property(x11.connection, XCB_PROP_MODE_REPLACE, x11.id, netWmName, utf8, 8,
                                0, nullptr);
        xcb_change_property(x11.connection, XCB_PROP_MODE_REPLACE, x11.id, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, 0, nullptr);
    });
}
