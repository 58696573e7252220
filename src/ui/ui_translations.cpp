#include "ui/platform/ui_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// A translator owned by the application, installed only when its file was found.
QTranslator* Install(QCoreApplication& app, const QLocale& locale, const QString& name,
                     const QString& dir) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(locale, name, QStringLiteral("_"), dir)) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

}  // namespace

QList<QTranslator*> InstallTranslations(QCoreApplication& app, const QLocale& locale,
                                        const QStringList& dirs) {
    QList<QTranslator*> installed;
    if (QTranslator* qt = Install(app, locale, QStringLiteral("qtbase"),
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installed << qt;
    // The first folder that has the language wins.
    for (const QString& dir : dirs) {
        if (QTranslator* own = Install(app, locale, QStringLiteral("korvadesk"), dir)) {
            installed << own;
            break;
        }
    }
    return installed;
}
