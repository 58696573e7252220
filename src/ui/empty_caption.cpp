#include "ui/widgets/empty_caption.h"

#include <xcb/xcb.h>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

void ClearNames(QWidget* window) {
    if (!window->windowTitle().isEmpty()) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    // internalWinId: asking winId() while the window is being created would create it again.
    const auto id = xcb_window_t(window->internalWinId());
    if (id == 0) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t netWmName = Atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
    if (netWmName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmName, utf8, 8, 0, nullptr);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        0, nullptr);
    xcb_flush(connection);
}

// Qt writes the names again whenever it creates the native window; a Show comes before
// the window is mapped, so the empty names are there when the window manager looks.
class EmptyCaptionKeeper final : public QObject {
public:
    explicit EmptyCaptionKeeper(QWidget* window) : QObject(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            ClearNames(static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

void KeepEmptyCaption(QWidget* window) {
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return;
    window->installEventFilter(new EmptyCaptionKeeper(window));
    // Created now, so that the names are cleared before anything maps it.
    window->winId();
    ClearNames(window);
}
