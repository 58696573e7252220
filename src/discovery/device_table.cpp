#include "discovery/device_table.h"

bool DeviceTable::add(DeviceInfo& device, int rowCount) {
    std::lock_guard lock(m_mutex);
    return addLocked(device, rowCount);
}

bool DeviceTable::add(DeviceInfo& device) {
    std::lock_guard lock(m_mutex);
    return addLocked(device, static_cast<int>(m_records.size()));
}

bool DeviceTable::addLocked(DeviceInfo& device, int rowCount) {
    device.index = static_cast<std::int16_t>(rowCount);
    auto [it, inserted] =
        m_positionByIp.try_emplace(FieldText(device.ip_address), m_records.size());
    if (!inserted) return false;
    m_records.push_back(device);
    return true;
}

void DeviceTable::clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
    m_positionByIp.clear();
}

std::size_t DeviceTable::size() const {
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

std::optional<DeviceInfo> DeviceTable::at(std::size_t i) const {
    std::lock_guard lock(m_mutex);
    if (i >= m_records.size()) return std::nullopt;
    return m_records[i];
}

std::optional<DeviceInfo> DeviceTable::findByIndex(int index) const {
    std::lock_guard lock(m_mutex);
    for (const DeviceInfo& d : m_records) {
        if (d.index == index) return d;
    }
    return std::nullopt;
}

std::optional<DeviceInfo> DeviceTable::findByIp(const std::string& ipAddress) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_positionByIp.find(ipAddress);
    if (it == m_positionByIp.end()) return std::nullopt;
    return m_records[it->second];
}

std::optional<DeviceInfo> DeviceTable::findByMac(const std::string& macAddress) const {
    std::lock_guard lock(m_mutex);
    for (const DeviceInfo& d : m_records) {
        if (FieldText(d.mac_address) == macAddress) return d;
    }
    return std::nullopt;
}

std::vector<DeviceInfo> DeviceTable::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}
