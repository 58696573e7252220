#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "discovery/device_info.h"
#include "upgrade/product_type_table.h"

// One target of an upgrade run, as verification needs it.
struct VerifyTarget {
    std::string address;  // where it was handed its configuration
    std::string mac;      // mac_address as discovered; empty when unknown
    std::string productType;
    // sw_version as discovered; none when the address was not discovered.
    std::optional<std::string> before;
    // Its product type's SwVer, as its configuration carried it.
    std::string expected;
    bool delivered = false;
    // The verifier clock's tick at the hand-off.
    std::uint32_t handOffTick = 0;
};

// Targets from the discovered devices and the product types as the run's configurations
// were written from them: each device's MAC, product type and version, and its product
// type's SwVer read once per product type.
class VerifyTargetBuilder {
public:
    VerifyTargetBuilder(std::span<const DeviceInfo> devices, const ProductTypeTable& table);

    // The target at that address (the first record of it); an address that was not
    // discovered gets no MAC, product type nor versions.
    VerifyTarget make(const std::string& address, bool delivered, std::uint32_t handOffTick) const;

private:
    struct Known {
        std::string mac;
        std::string productType;
        std::string before;
    };
    std::unordered_map<std::string, Known> m_byAddress;
    std::unordered_map<std::string, std::string> m_expectedByProductType;
};
