#include "ui/widgets/tree_rows_text.h"

#include <QStringList>
#include <QTreeWidget>

#include <algorithm>

QString TreeRowsText(const QTreeWidget& list, int columnCount) {
    QList<QTreeWidgetItem*> rows = list.selectedItems();
    if (rows.isEmpty())
        for (int row = 0; row < list.topLevelItemCount(); ++row)
            rows.push_back(list.topLevelItem(row));
    else
        std::sort(rows.begin(), rows.end(), [&list](QTreeWidgetItem* a, QTreeWidgetItem* b) {
            return list.indexOfTopLevelItem(a) < list.indexOfTopLevelItem(b);
        });
    QString text;
    for (const QTreeWidgetItem* item : rows) {
        QStringList cells;
        for (int column = 0; column < columnCount; ++column) cells << item->text(column);
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}
