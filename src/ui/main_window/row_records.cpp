#include "ui/main_window/row_records.h"

#include <unordered_map>

#include "app/leading_int.h"
#include "discovery/device_table.h"
#include "ui/widgets/device_list_ctrl.h"

// The number's leading decimal digits less one; 0 for a number below 2 or none.
int RowRecords::indexOf(int row) const {
    const long long number =
        LeadingDigitsClamped(m_list.cellText(row, m_numberColumn).toStdString());
    return static_cast<int>(number - 1 > 0 ? number - 1 : 0);
}

std::optional<DeviceInfo> RowRecords::at(int row) const {
    return m_table.findByIndex(indexOf(row));
}

std::vector<DeviceInfo> RowRecords::listed() const {
    const std::vector<DeviceInfo> records = m_table.snapshot();
    // Built from the back, so that the first record of an index is the one kept.
    std::unordered_map<int, std::size_t> byIndex;
    for (std::size_t i = records.size(); i-- > 0;) byIndex[records[i].index] = i;
    std::vector<DeviceInfo> listed;
    listed.reserve(static_cast<std::size_t>(m_list.rowCount()));
    for (int row = 0; row < m_list.rowCount(); ++row) {
        const auto found = byIndex.find(indexOf(row));
        if (found != byIndex.end()) listed.push_back(records[found->second]);
    }
    return listed;
}
