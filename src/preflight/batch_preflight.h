#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "discovery/device_info.h"

// The product types a batch run will hand devices, each once, in the order of the
// discovered devices: every device's in "Scan Result" mode (UpgradeMode 0), else those of
// the devices inside the batch range, the only ones the run reaches.
std::vector<std::string> BatchPreflightProductTypes(std::span<const DeviceInfo> devices,
                                                    int upgradeMode, std::uint32_t startIp,
                                                    std::uint32_t endIp);

// The same with the mode and range as the run will read them from setup.ini.
std::vector<std::string> BatchPreflightProductTypes(std::span<const DeviceInfo> devices,
                                                    const ProfileFile& settings);
