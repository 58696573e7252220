#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "info_option.h"
#include "ui/main_window/korvadesk_app.h"
#include "ui/main_window/korvadesk_app.h"
#include "ui/platform/qt_message_box_service.h"

namespace {

// Given by the desktop entry: a program started from a menu runs in the home folder,
// where a setup.ini would be out of place.
constexpr char kConfigHomeOption[] = "--config-home";

bool HasOption(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt aborts when it finds no display to open the window on; say so and exit instead. A
// platform named by QT_QPA_PLATFORM or -platform (offscreen, vnc, ...) needs none.
bool DisplayMissing(int argc, char** argv) {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return false;
    return !HasOption(argc, argv, "-platform") && !HasOption(argc, argv, "--platform");
}

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> answered = AnswerInfoOption(argc, argv)) return *answered;
    if (DisplayMissing(argc, argv)) {
        std::fputs("korvadesk: no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
                   "are unset); start it in a desktop session\n",
                   stderr);
        return 1;
    }
    const bool configHome = HasOption(argc, argv, kConfigHomeOption);
    KorvadeskApp app(argc, argv);
    if (configHome) {
        if (std::optional<std::string> failure = UseConfigHomeSettings()) {
            QtMessageBoxService boxes;
            static_cast<MessageBoxService&>(boxes).show(*failure);
            return 1;
        }
    }
    return app.InitInstance();
}
