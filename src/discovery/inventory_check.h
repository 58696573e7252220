#pragma once

#include <vector>

#include "discovery/device_info.h"
#include "inventory/device_inventory.h"

// One discovery held against the inventory: listed devices that did not answer, and
// devices that answered but are not listed (a device without a MAC is never listed).
struct InventoryComparison {
    std::vector<DeviceInfo> missing;     // as the inventory lists them, in its order
    std::vector<DeviceInfo> unexpected;  // as they answered, in the order given
    bool matches() const { return missing.empty() && unexpected.empty(); }
};

InventoryComparison CompareWithInventory(const std::vector<DeviceInfo>& answered,
                                         const DeviceInventory& inventory);
