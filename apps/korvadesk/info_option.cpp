#include "info_option.h"

#include <cstdio>
#include <cstring>

#include "ui/main_window/build_stamp.h"

#ifndef KORVADESK_VERSION
#error "KORVADESK_VERSION comes from the build"
#endif

namespace {

constexpr char kHelp[] =
    "Usage: korvadesk [--config-home] [Qt options]\n"
    "Discover, upgrade and reset the devices on a LAN.\n"
    "\n"
    "  --config-home  keep setup.ini in $XDG_CONFIG_HOME/korvadesk (~/.config/korvadesk),\n"
    "                 as the menu entry starts it; without it, ./setup.ini of the\n"
    "                 current directory\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "The working files are kept in $XDG_STATE_HOME/korvadesk (~/.local/state/korvadesk).\n"
    "See korvadesk(1).\n";

bool Is(const char* arg, const char* option) {
    return std::strcmp(arg, option) == 0;
}

}  // namespace

std::optional<int> AnswerInfoOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (Is(argv[i], "--help") || Is(argv[i], "-h")) {
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (Is(argv[i], "--version")) {
            // What the About box shows: its version line and its build line.
            std::printf("korvadesk %s\nBuild time: %s\n", KORVADESK_VERSION, BuildStamp().c_str());
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return std::nullopt;
}
