#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "discovery/device_info.h"

// The ordered collection of discovered devices behind the device list: records stay in
// the order they were added, never two with the same ip_address. Safe to use from
// several threads; every call takes the table's lock for its whole duration.
class DeviceTable {
public:
    // The add-device rule: sets device.index to `rowCount` (the number of rows the device
    // list has), then drops the record when its ip_address is already present (in constant
    // time) and appends it otherwise. Returns true when it was appended.
    bool add(DeviceInfo& device, int rowCount);
    // As above with the table's own size as the row count; the same number as long as the
    // list and the table are emptied together.
    bool add(DeviceInfo& device);

    void clear();
    std::size_t size() const;
    bool empty() const { return size() == 0; }

    // A copy of the record at position i (insertion order); std::nullopt when out of range.
    std::optional<DeviceInfo> at(std::size_t i) const;
    // The first record with that index (the list's No. column minus one).
    std::optional<DeviceInfo> findByIndex(int index) const;
    std::optional<DeviceInfo> findByIp(const std::string& ipAddress) const;
    // Walks the records in order; MAC texts compare byte for byte.
    std::optional<DeviceInfo> findByMac(const std::string& macAddress) const;
    // Copies of every record, in insertion order.
    std::vector<DeviceInfo> snapshot() const;

private:
    bool addLocked(DeviceInfo& device, int rowCount);

    mutable std::mutex m_mutex;
    std::vector<DeviceInfo> m_records;
    std::unordered_map<std::string, std::size_t> m_positionByIp;
};
