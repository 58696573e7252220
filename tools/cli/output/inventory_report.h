#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_info.h"
#include "inventory/device_inventory.h"

// scan --expect FILE|inventory: the scan held against a device list once.
inline constexpr int kExitInventoryDiffers = 2;
// --expect inventory: the devices of the fleet database instead of a file.
inline constexpr char kExpectFleetDatabase[] = "inventory";

void AddExpectOption(CLI::App& command, std::string& file);
// The expected set: the file's device list, or with "inventory" every device the fleet
// database knows (read before the scan records anything). std::nullopt (the reason on
// standard error) when it cannot be had: checked before the scan, so that a wrong file
// costs no discovery.
std::optional<DeviceInventory> LoadExpectedInventory(const std::string& file);
// Writes a "missing" or "unexpected" line per device to standard error; 0 when there is
// none, kExitInventoryDiffers otherwise.
int ReportInventoryComparison(const std::vector<DeviceInfo>& devices,
                              const DeviceInventory& inventory);
