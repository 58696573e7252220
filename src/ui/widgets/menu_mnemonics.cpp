#include "ui/widgets/menu_mnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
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

bool Skipped(const QAction* action) {
    return action->isSeparator();
}
bool Skipped(const QAbstractButton*) {
    return false;
}

// Marks the items of one Alt namespace; `taken` holds the letters already used in it.
template <typename Item>
void AddTo(const QList<Item*>& items, std::set<QChar>& taken) {
    for (const Item* item : items) {
        const QChar existing = MnemonicOf(item->text());
        if (!existing.isNull()) taken.insert(existing);
    }
    for (Item* item : items) {
        const QString text = item->text();
        if (Skipped(item) || text.isEmpty() || !MnemonicOf(text).isNull()) continue;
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
        item->setText(marked);
    }
}

}  // namespace

void AddMnemonics(QMenu* menu) {
    std::set<QChar> taken;
    AddTo(menu->actions(), taken);
    for (QAction* action : menu->actions())
        if (QMenu* sub = action->menu()) AddMnemonics(sub);
}

void AddMnemonics(QMenuBar* menuBar, const QList<QAbstractButton*>& buttons) {
    std::set<QChar> taken;
    AddTo(menuBar->actions(), taken);
    AddTo(buttons, taken);
    for (QAction* action : menuBar->actions())
        if (QMenu* menu = action->menu()) AddMnemonics(menu);
}

void AddMnemonics(const QList<QAbstractButton*>& buttons) {
    std::set<QChar> taken;
    AddTo(buttons, taken);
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
