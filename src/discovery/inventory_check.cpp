#include "inventory/inventory_check.h"

#include <string>
#include <unordered_set>

InventoryComparison CompareWithInventory(const std::vector<DeviceInfo>& answered,
                                         const DeviceInventory& inventory) {
    InventoryComparison result;
    std::unordered_set<std::string> seen;
    for (const DeviceInfo& device : answered) {
        const std::string mac = FieldText(device.mac_address);
        if (inventory.contains(mac))
            seen.insert(mac);
        else
            result.unexpected.push_back(device);
    }
    for (const DeviceInfo& listed : inventory.devices())
        if (seen.count(FieldText(listed.mac_address)) == 0) result.missing.push_back(listed);
    return result;
}
