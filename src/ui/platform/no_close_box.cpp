#include "ui/platform/no_close_box.h"

#include <xcb/xcb.h>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The Motif window manager hints: flags, functions, decorations, input mode, status.
constexpr char kMotifHints[] = "_MOTIF_WM_HINTS";
constexpr std::uint32_t kHintsFunctions = 1u << 0;
constexpr std::uint32_t kHintsDecorations = 1u << 1;
constexpr std::uint32_t kFunctionMove = 1u << 2;
constexpr std::uint32_t kDecorBorder = 1u << 1;
constexpr std::uint32_t kDecorTitle = 1u << 3;
using MotifHints = std::array<std::uint32_t, 5>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

void WriteWindowType(xcb_connection_t* connection, xcb_window_t id) {
    const xcb_atom_t type = Atom(connection, "_NET_WM_WINDOW_TYPE");
    const std::array<xcb_atom_t, 2> types{Atom(connection, "_NET_WM_WINDOW_TYPE_SPLASH"),
                                          Atom(connection, "_NET_WM_WINDOW_TYPE_DIALOG")};
    if (type == XCB_ATOM_NONE || types[0] == XCB_ATOM_NONE || types[1] == XCB_ATOM_NONE) return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, type, XCB_ATOM_ATOM, 32,
                        std::uint32_t(types.size()), types.data());
}

void WriteHints(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    // internalWinId: asking winId() while the window is being created would create it again.
    const auto id = xcb_window_t(window->internalWinId());
    if (id == 0) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t hintsAtom = Atom(connection, kMotifHints);
    if (hintsAtom == XCB_ATOM_NONE) return;
    // The decorations Qt chose stay (a title, a border); only the functions are narrowed.
    MotifHints hints{0, 0, kDecorBorder | kDecorTitle, 0, 0};
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, id, hintsAtom, hintsAtom, 0, hints.size());
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->format == 32 &&
            xcb_get_property_value_length(reply) >= int(hints.size() * sizeof(std::uint32_t))) {
            MotifHints old{};
            std::memcpy(old.data(), xcb_get_property_value(reply), sizeof old);
            if (old[0] & kHintsDecorations) hints[2] = old[2];
        }
        std::free(reply);
    }
    hints[0] = kHintsFunctions | kHintsDecorations;
    hints[1] = kFunctionMove;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, hintsAtom, hintsAtom, 32,
                        std::uint32_t(hints.size()), hints.data());
    WriteWindowType(connection, id);
    xcb_flush(connection);
}

// Qt writes the hints again whenever it creates the native window; a Show comes before
// the window is mapped, so the narrowed functions are there when the window manager looks.
class NoCloseBoxKeeper final : public QObject {
public:
    explicit NoCloseBoxKeeper(QWidget* window) : QObject(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            WriteHints(static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

bool KeepNoCloseBox(QWidget* window) {
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return false;
    window->installEventFilter(new NoCloseBoxKeeper(window));
    window->winId();
    WriteHints(window);
    return true;
}
