#include "batch/batch_device_source.h"

#include <cstring>

std::optional<std::string> SharedTableDeviceSource::addressAt(std::size_t position) {
    const std::optional<DeviceInfo> device = m_table->at(position);
    if (!device) return std::nullopt;
    return std::string(device->ip_address,
                       ::strnlen(device->ip_address, sizeof device->ip_address));
}
