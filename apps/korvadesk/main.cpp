#include <cstring>

#include "app/startup.h"
#include "info_option.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> answered = AnswerInfoOption(argc, argv)) return *answered;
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
