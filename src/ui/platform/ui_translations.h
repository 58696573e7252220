#pragma once

#include <QList>
#include <QLocale>
#include <QStringList>

class QCoreApplication;
class QTranslator;

// Where the window's own translations are installed.
inline constexpr char kTranslationsDir[] = "/usr/share/korvadesk/translations";

// Where the program looks for its translations: translations/ beside the program (the build
// tree has them there), then the installed ones.
QStringList DefaultTranslationDirs();

// Loads the translations of the user's language, when there are any: Qt's own (the standard
// buttons of message boxes, the file dialog) from Qt's translations folder, and the window's
// texts (korvadesk_<language>.qm) from `dirs`. English, the source language, needs none.
// Returns the translators installed (children of `app`).
QList<QTranslator*> InstallTranslations(QCoreApplication& app, const QLocale& locale = QLocale(),
                                        const QStringList& dirs = DefaultTranslationDirs());
