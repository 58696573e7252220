#pragma once

#include <QString>

class QLabel;
class QWidget;

// Ties a label to the control it names: the label's mnemonic, when it has one, moves the
// focus there, and a screen reader reads the label's words (without the colon) as the
// control's name. An address entry's four fields are named after it, one by one.
void LabelControl(QLabel* label, QWidget* control);

// The name a screen reader gives a control that has no label beside it.
void NameControl(QWidget* control, const QString& name);
