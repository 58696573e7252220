#pragma once

#include <QApplication>

#include <memory>
#include <string>

class MessageBoxService;

// The start-up steps before the main window opens: the socket layer, the working
// directory and setup.ini. Failures are shown through boxes; false means the
// application must end without a window.
bool PrepareStartUp(MessageBoxService& boxes);

// The application's name and its desktop entry's id, set before any window exists: the
// window's WM_CLASS (X11) and app id (Wayland) come from them.
void SetDesktopIdentity();

// The application object: start-up, then the main window run modally; the
// process ends when it closes.
class KorvadeskApp : public QApplication {
public:
    KorvadeskApp(int& argc, char** argv);
    ~KorvadeskApp() override;

    // The whole start-up and the main window's modal run. Returns the exit code.
    int InitInstance();

private:
    std::string m_appName;
    std::shared_ptr<MessageBoxService> m_messageBoxes;
};
