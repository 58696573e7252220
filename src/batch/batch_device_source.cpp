#include "batch/batch_device_source.h"

#include "discovery/device_info.h"

std::optional<std::string> SharedTableDeviceSource::addressAt(std::size_t position) {
    const std::optional<DeviceInfo> device = m_table->at(position);
    if (!device) return std::nullopt;
    return FieldText(device->ip_address);
}

std::optional<std::string> AddressListDeviceSource::addressAt(std::size_t position) {
    if (position >= m_addresses.size()) return std::nullopt;
    return m_addresses[position];
}
