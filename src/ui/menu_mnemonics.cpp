#include "ui/menu_mnemonics.h"

#include <QAction>
#include <QMenuBar>

#include <set>

namespace {

// The letter after a single '&', lower case; a null character when there is none.
QChar MnemonicOf(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}

void AddToActions(const QList<QAction*>& actions) {
    std::set<QChar> taken;
    for (const QAction* action : actions) {
        const QChar existing = MnemonicOf(action->text());
        if (!existing.isNull()) taken.insert(existing);
    }
    for (QAction* action : actions) {
        const QString text = action->text();
        if (action->isSeparator() || text.isEmpty() || !MnemonicOf(text).isNull()) continue;
        qsizetype at = -1;
        // Word initials first, then any letter.
        for (int pass = 0; pass < 2 && at < 0; ++pass) {
            for (qsizetype i = 0; i < text.size(); ++i) {
                const bool initial = i == 0 || text[i - 1].isSpace();
                if (!text[i].isLetterOrNumber() || (pass == 0 && !initial)) continue;
                if (taken.count(text[i].toLower())) continue;
                at = i;
                break;
            }
        }
        if (at < 0) continue;
        taken.insert(text[at].toLower());
        QString marked = text;
        marked.replace(QLatin1String("&"), QLatin1String("&&"));
        // Every '&' before the letter was doubled: count them to find it again.
        const qsizetype shift = text.left(at).count(QLatin1Char('&'));
        marked.insert(at + shift, QLatin1Char('&'));
        action->setText(marked);
    }
}

}  // namespace

void AddMnemonics(QMenuBar* menuBar) {
    AddToActions(menuBar->actions());
}

QString MnemonicFree(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}
