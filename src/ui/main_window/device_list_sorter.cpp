#include "ui/main_window/device_list_sorter.h"

#include <QString>

#include <vector>

#include "app/leading_int.h"
#include "ui/widgets/device_list_ctrl.h"

void DeviceListSorter::sortByColumn(DeviceListCtrl& list, int column) {
    if (column == m_sortColumn) {
        m_sortFlag = m_sortFlag ? 0 : 1;
    } else {
        m_sortFlag = 0;
        m_sortColumn = column;
    }
    // The keys are taken before the rows move; each row's value is its place among them.
    const int rows = list.rowCount();
    std::vector<QString> keys(static_cast<std::size_t>(rows));
    std::vector<long long> numbers(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        keys[static_cast<std::size_t>(row)] = list.cellText(row, column);
        numbers[static_cast<std::size_t>(row)] =
            LeadingDigitsClamped(keys[static_cast<std::size_t>(row)].toStdString());
        list.setRowValue(row, row);
    }
    const bool flag = m_sortFlag != 0;
    if (column == m_numberColumn) {
        list.sortRows([&](qintptr a, qintptr b) {
            const long long x = numbers[static_cast<std::size_t>(a)];
            const long long y = numbers[static_cast<std::size_t>(b)];
            const int order = x < y ? -1 : (x > y ? 1 : 0);
            return flag ? order : -order;
        });
    } else {
        list.sortRows([&](qintptr a, qintptr b) {
            const int order =
                QString::compare(keys[static_cast<std::size_t>(a)],
                                 keys[static_cast<std::size_t>(b)], Qt::CaseInsensitive);
            return flag ? -order : order;
        });
    }
}
