#include "inventory/store_inventory.h"

#include <vector>

DeviceInventory InventoryFromStore(const FleetStore& store) {
    std::vector<DeviceInfo> devices;
    for (const StoredDevice& device : store.devices(DeviceFilter{}))
        if (!device.keyedByAddress) devices.push_back(device.identity);
    return DeviceInventory::FromDevices(devices);
}
