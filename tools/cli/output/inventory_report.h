#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "discovery/device_info.h"

// scan --expect FILE: the scan held against a device list once.
inline constexpr int kExitInventoryDiffers = 2;

void AddExpectOption(CLI::App& command, std::string& file);
// False (the reason on standard error) when the file is no usable device list: checked
// before the scan, so that a wrong file costs no discovery.
bool CanReadInventory(const std::string& file);
// Writes a "missing" or "unexpected" line per device to standard error; 0 when there is
// none, kExitInventoryDiffers otherwise, 1 when the file cannot be read.
int ReportInventoryComparison(const std::vector<DeviceInfo>& devices, const std::string& file);
