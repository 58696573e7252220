#pragma once

#include <QString>

class QTreeWidget;

// What Ctrl+C copies from a list of results: the selected rows in list order, or every row
// when none is selected; cells tab-separated, one line each.
QString TreeRowsText(const QTreeWidget& list, int columnCount);
