#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <string>

// Opens a device's web page, "http://" + address + "/". Nothing is reported and
// nothing waits for the browser.
class WebPageLauncher {
public:
    virtual ~WebPageLauncher() = default;
    virtual void launch(const std::string& ipAddress) = 0;

    static QString pageUrl(const QString& ipAddress);
};

// The desktop's way: starts x-www-browser with the address, else sensible-browser;
// when neither starts, hands the address to the default handler 500 ms later (a
// single-shot timer, the UI never blocks). The address goes to the browser as one
// argument, never through a shell.
//
// Keep it alive while a launch may be pending (the main window owns one for its
// whole life): a destroyed launcher drops its pending fallback.
class SystemWebPageLauncher : public QObject, public WebPageLauncher {
    Q_OBJECT

public:
    // Starts a program detached with its arguments; false when it could not be started.
    using ProgramStarter =
        std::function<bool(const QString& program, const QStringList& arguments)>;
    // Hands a web address to the desktop's default handler.
    using UrlOpener = std::function<void(const QUrl& url)>;

    static constexpr int kFallbackDelayMs = 500;

    // With no arguments: QProcess::startDetached and QDesktopServices::openUrl.
    explicit SystemWebPageLauncher(ProgramStarter starter = StartDetached(),
                                   UrlOpener opener = OpenWithDesktop(), QObject* parent = nullptr);

    void launch(const std::string& ipAddress) override;

    // The browsers tried, in order.
    static QStringList browsers();

    static ProgramStarter StartDetached();
    static UrlOpener OpenWithDesktop();

private:
    ProgramStarter m_starter;
    UrlOpener m_opener;
};
