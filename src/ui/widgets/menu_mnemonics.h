#pragma once

#include <QList>
#include <QString>

class QAbstractButton;
class QAction;
class QMenu;
class QMenuBar;

// Gives every menu of the bar and every button a mnemonic (Alt plus the underlined letter
// opens the menu or presses the button; they share one window, so no two share a letter),
// and every item of each menu one of its own, without changing how any reads: the first
// word initial not yet taken, else the first free letter. One that has a mnemonic keeps it.
void AddMnemonics(QMenuBar* menuBar, const QList<QAbstractButton*>& buttons = {});
// The same for the items of a pop-up menu and for the buttons of a dialog.
void AddMnemonics(QMenu* menu);
void AddMnemonics(const QList<QAbstractButton*>& buttons);

// The text as shown: "&Detail..." reads "Detail...", "&&" reads "&".
QString MnemonicFree(const QString& text);
