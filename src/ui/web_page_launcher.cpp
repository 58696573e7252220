#include "ui/platform/web_page_launcher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QTimer>

QString WebPageLauncher::pageUrl(const QString& ipAddress) {
    return QStringLiteral("http://") + ipAddress + QStringLiteral("/");
}

SystemWebPageLauncher::SystemWebPageLauncher(ProgramStarter starter, UrlOpener opener,
                                             QObject* parent)
    : QObject(parent), m_starter(std::move(starter)), m_opener(std::move(opener)) {}

QStringList SystemWebPageLauncher::browsers() {
    return {QStringLiteral("x-www-browser"), QStringLiteral("sensible-browser")};
}

SystemWebPageLauncher::ProgramStarter SystemWebPageLauncher::StartDetached() {
    return [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
}

SystemWebPageLauncher::UrlOpener SystemWebPageLauncher::OpenWithDesktop() {
    return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void SystemWebPageLauncher::launch(const std::string& ipAddress) {
    const QString url = pageUrl(QString::fromStdString(ipAddress));
    for (const QString& browser : browsers()) {
        if (m_starter && m_starter(browser, {url})) return;
    }
    QTimer::singleShot(kFallbackDelayMs, this, [this, url] {
        if (m_opener) m_opener(QUrl(url, QUrl::StrictMode));
    });
}
