#include "ui/main_window/korvadesk_app.h"

#include "app/message_box_service.h"
#include "app/startup.h"
#include "ui/platform/korvadesk_icon.h"
#include "ui/main_window/main_dialog.h"
#include "ui/platform/qt_message_box_service.h"
#include "ui/platform/ui_translations.h"
#include "ui/platform/web_page_launcher.h"

namespace {
constexpr char kAppName[] = "Korvadesk";
// The desktop entry's id: launchers and a Wayland compositor match the window to its entry
// by it (and by WM_CLASS on X11, which Qt takes from the application name).
constexpr char kDesktopFileName[] = "org.korvadesk.Korvadesk";
}  // namespace

bool PrepareStartUp(MessageBoxService& boxes) {
    if (std::optional<std::string> failure = CheckSocketLayer()) {
        boxes.show(*failure);
        return false;
    }
    if (std::optional<std::string> failure = EnsureWorkingDirectory()) {
        boxes.show(*failure);
        return false;
    }
    // A setup.ini that cannot be created is not reported: reads then give defaults.
    EnsureSetupIni();
    return true;
}

void SetDesktopIdentity() {
    QGuiApplication::setApplicationName(QString::fromLatin1(kAppName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
}

KorvadeskApp::KorvadeskApp(int& argc, char** argv) : QApplication(argc, argv) {
    setWindowIcon(KorvadeskIcon());
    SetDesktopIdentity();
    InstallTranslations(*this);
    m_messageBoxes = std::make_shared<QtMessageBoxService>();
}

KorvadeskApp::~KorvadeskApp() = default;

int KorvadeskApp::InitInstance() {
    if (!PrepareStartUp(*m_messageBoxes)) return 0;
    m_appName = kAppName;
    setApplicationName(QString::fromStdString(m_appName));

    auto window = std::make_unique<MainDialog>(m_appName, m_messageBoxes,
                                               std::make_shared<SystemWebPageLauncher>());
    window->exec();
    window.reset();
    return 0;
}
