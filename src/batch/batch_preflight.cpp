#include "preflight/batch_preflight.h"

#include <algorithm>

#include "app/address.h"
#include "batch/batch_settings.h"

std::vector<std::string> BatchPreflightProductTypes(std::span<const DeviceInfo> devices,
                                                    int upgradeMode, std::uint32_t startIp,
                                                    std::uint32_t endIp) {
    std::vector<std::string> names;
    for (const DeviceInfo& device : devices) {
        if (upgradeMode != 0) {
            const std::uint32_t address = AddressToNumber(FieldText(device.ip_address));
            if (address < startIp || address > endIp) continue;
        }
        const std::string name = FieldText(device.product_type);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

std::vector<std::string> BatchPreflightProductTypes(std::span<const DeviceInfo> devices,
                                                    const ProfileFile& settings) {
    const ProfileSection section = settings.readSection(kBatchSection);
    const int mode = section.readInt(kBatchUpgradeModeKey, 0);
    const std::uint32_t start = AddressToNumber(section.readString(kBatchStartIpKey, "error", 32));
    const std::uint32_t end = AddressToNumber(section.readString(kBatchEndIpKey, "error", 32));
    return BatchPreflightProductTypes(devices, mode, start, end);
}
