#pragma once

#include <string>
#include <vector>

#include "discovery/device_info.h"

// The scan result in the three output forms. Every form names the fields as DeviceInfo
// does; csv and json carry every field, the table the ones an operator reads.
std::string FormatDevicesTable(const std::vector<DeviceInfo>& devices);
// forTerminal: control characters in device texts written as \xNN (see EscapeForTerminal),
// so that a device cannot drive the operator's terminal; otherwise the bytes as received.
std::string FormatDevicesCsv(const std::vector<DeviceInfo>& devices, bool forTerminal = false);
std::string FormatDevicesJson(const std::vector<DeviceInfo>& devices);
