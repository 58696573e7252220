#pragma once

#include <vector>

#include "inventory/device_inventory.h"
#include "inventory/fleet_store.h"

// `--expect inventory`: every device the store knows by its MAC address, whatever its
// state, as the set that should answer (its last reply describes it while it is missing).
// Devices kept by their address only cannot be expected and are left out.
DeviceInventory InventoryFromStore(const std::vector<StoredDevice>& devices);
inline DeviceInventory InventoryFromStore(const FleetStore& store) {
    return InventoryFromStore(store.devices(DeviceFilter{}));
}
