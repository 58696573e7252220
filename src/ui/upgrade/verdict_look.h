#pragma once

#include <QColor>

class QPalette;
class QTreeWidgetItem;

// How a verdict cell reads: as is, or in a warning or error colour with the style's icon.
enum class VerdictLook { Plain, Warning, Error };

// The colour for look on the palette's base (the list's background): a warning amber or an
// error red whose lightness is moved until it stands out from the base by a contrast ratio
// of at least 4.5 (WCAG), so it reads on a light and on a dark palette alike.
QColor VerdictColour(VerdictLook look, const QPalette& palette);
// The contrast ratio of two colours (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);

// Sets the cell's colour and icon for look (Plain takes both away).
void ShowVerdictLook(QTreeWidgetItem& item, int column, VerdictLook look);
