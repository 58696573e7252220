#pragma once

class DeviceListCtrl;

// Sorting the device list by a clicked heading. It remembers the last column (first 0)
// and a direction flag (first 1): the same column again flips the flag, another column
// sets it to 0. The number column sorts as integers (flag 0: largest first), the others
// as text without regard to case (flag 0: A to Z). Only the rows move.
class DeviceListSorter {
public:
    explicit DeviceListSorter(int numberColumn) : m_numberColumn(numberColumn) {}

    void sortByColumn(DeviceListCtrl& list, int column);

private:
    int m_numberColumn;
    int m_sortColumn = 0;
    int m_sortFlag = 1;
};
