/*
 * Finds a product type's SwVer in a copy of the settings taken at construction, and judges a
 * device's version against it. standing() relies on swVersion(), which remembers each looked-up
 * answer, a missing configuration included, under the lower-cased name.
 */
#include "inventory/product_type_versions.h"

#include <cctype>

#include "upgrade/product_type_table.h"

ProductTypeVersions::ProductTypeVersions(const ProfileFile& file) : m_file(file.snapshot()) {}

std::optional<std::string> ProductTypeVersions::swVersion(const std::string& productType) const {
    if (productType.empty()) return std::nullopt;
    std::string name = productType;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Held across the section read as well, so threads asking for the same type at once read it
    // only once.
    std::lock_guard lock(m_mutex);
    if (const auto found = m_byName.find(name); found != m_byName.end()) return found->second;
    std::optional<std::string> version;
    const ProfileSection section = m_file.readSection(productType);
    const std::string pType =
        section.readString("P_Type", kUnconfiguredProductType, kUpgradeConfigRoom);
    if (pType != kUnconfiguredProductType)
        version = section.readString("SwVer", kMissingValue, kUpgradeConfigRoom);
    m_byName.emplace(std::move(name), version);
    return version;
}

VersionStanding ProductTypeVersions::standing(const std::string& productType,
                                              const std::string& version) const {
    const std::optional<std::string> wanted = swVersion(productType);
    if (!wanted) return VersionStanding::Unconfigured;
    // Only equality counts: with SwVer "2.0", a device at "2.1" is Outdated too.
    return *wanted == version ? VersionStanding::Current : VersionStanding::Outdated;
}
