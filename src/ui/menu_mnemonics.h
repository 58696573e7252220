#pragma once

#include <QList>
#include <QString>

class QAction;
class QMenuBar;

// Gives every menu of the bar a mnemonic (Alt plus the underlined letter opens it)
// without changing how it reads: the first word initial not yet taken, else the first
// free letter. A menu that has one already keeps it.
void AddMnemonics(QMenuBar* menuBar);

// The text as shown: "&Detail..." reads "Detail...", "&&" reads "&".
QString MnemonicFree(const QString& text);
