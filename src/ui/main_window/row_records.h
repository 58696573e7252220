#pragma once

#include <optional>
#include <vector>

#include "discovery/device_info.h"

class DeviceListCtrl;
class DeviceTable;

// The records behind the device list's rows, found through each row's number column
// (the record's index + 1): sorting moves the rows, the table keeps the arrival order.
class RowRecords {
public:
    RowRecords(const DeviceListCtrl& list, const DeviceTable& table, int numberColumn)
        : m_list(list), m_table(table), m_numberColumn(numberColumn) {}

    // The first record whose index the row's number names; none when there is no such record.
    std::optional<DeviceInfo> at(int row) const;
    // The records of every row in display order; a row without a record is left out.
    std::vector<DeviceInfo> listed() const;

private:
    int indexOf(int row) const;

    const DeviceListCtrl& m_list;
    const DeviceTable& m_table;
    int m_numberColumn;
};
