/*
 * Builds the set of devices expected to answer from the stored ones, skipping those keyed by
 * address.
 */
#include "inventory/store_inventory.h"

DeviceInventory InventoryFromStore(const std::vector<StoredDevice>& devices) {
    std::vector<DeviceInfo> listed;
    listed.reserve(devices.size());
    for (const StoredDevice& device : devices)
        if (!device.keyedByAddress) listed.push_back(device.identity);
    return DeviceInventory::FromDevices(listed);
}
