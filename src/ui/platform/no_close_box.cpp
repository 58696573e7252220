#include "ui/platform/no_close_box.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ui/platform/x11_window_writer.h"

namespace {

// The Motif window manager hints: flags, functions, decorations, input mode, status.
constexpr char kMotifHints[] = "_MOTIF_WM_HINTS";
constexpr std::uint32_t kHintsFunctions = 1u << 0;
constexpr std::uint32_t kHintsDecorations = 1u << 1;
constexpr std::uint32_t kFunctionMove = 1u << 2;
constexpr std::uint32_t kDecorBorder = 1u << 1;
constexpr std::uint32_t kDecorTitle = 1u << 3;
using MotifHints = std::array<std::uint32_t, 5>;

void WriteWindowType(const X11Window& x11) {
    xcb_connection_t* connection = x11.connection;
    const xcb_window_t id = x11.id;
    const xcb_atom_t type = x11.atom("_NET_WM_WINDOW_TYPE");
    const std::array<xcb_atom_t, 2> types{x11.atom("_NET_WM_WINDOW_TYPE_SPLASH"),
                                          x11.atom("_NET_WM_WINDOW_TYPE_DIALOG")};
    if (type == XCB_ATOM_NONE || types[0] == XCB_ATOM_NONE || types[1] == XCB_ATOM_NONE) return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, type, XCB_ATOM_ATOM, 32,
                        std::uint32_t(types.size()), types.data());
}

void WriteHints(const X11Window& x11) {
    xcb_connection_t* connection = x11.connection;
    const xcb_window_t id = x11.id;
    const xcb_atom_t hintsAtom = x11.atom(kMotifHints);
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
    WriteWindowType(x11);
}

}  // namespace

bool KeepNoCloseBox(QWidget* window) {
    return KeepWrittenOnShow(window, WriteHints);
}
