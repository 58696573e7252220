#include "ui/platform/x11_window_writer.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

using Write = std::function<void(const X11Window&)>;

void WriteNow(QWidget* window, const Write& write) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    // internalWinId: asking winId() while the window is being created would create it again.
    const auto id = xcb_window_t(window->internalWinId());
    if (id == 0) return;
    write(X11Window{x11->connection(), id});
    xcb_flush(x11->connection());
}

class WrittenOnShow final : public QObject {
public:
    WrittenOnShow(QWidget* window, Write write) : QObject(window), m_write(std::move(write)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            WriteNow(static_cast<QWidget*>(watched), m_write);
        return false;
    }

private:
    Write m_write;
};

}  // namespace

xcb_atom_t X11Window::atom(const char* name) const {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

bool KeepWrittenOnShow(QWidget* window, std::function<void(const X11Window&)> write) {
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return false;
    window->installEventFilter(new WrittenOnShow(window, write));
    // Created now, so that the properties are there before anything maps it.
    window->winId();
    WriteNow(window, write);
    return true;
}
