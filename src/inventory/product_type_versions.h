#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/profile_file.h"
#include "discovery/device_info.h"

// Whether a device runs its product type's SwVer as setup.ini names it.
enum class VersionStanding { Current, Outdated, Unconfigured };

// The SwVer of each product type, read from one snapshot of setup.ini (a section per
// product type, its name compared without regard to case). Any thread.
class ProductTypeVersions {
public:
    explicit ProductTypeVersions(const ProfileFile& file);

    // The SwVer of that product type; std::nullopt when it has no configured section.
    std::optional<std::string> swVersion(const std::string& productType) const;
    // Outdated: the version differs from its product type's SwVer; Unconfigured: the product
    // type has no section (or the device sent none).
    VersionStanding standing(const std::string& productType, const std::string& version) const;
    VersionStanding standing(const DeviceInfo& device) const {
        return standing(FieldText(device.product_type), FieldText(device.sw_version));
    }

private:
    ProfileFile m_file;
    mutable std::mutex m_mutex;
    mutable std::unordered_map<std::string, std::optional<std::string>> m_byName;
};
