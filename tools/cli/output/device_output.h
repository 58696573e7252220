#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/json_writer.h"
#include "discovery/device_info.h"

// The scan result in the three output forms. Every form names the fields as DeviceInfo
// does; csv and json carry every field, the table the ones an operator reads.
std::string FormatDevicesTable(const std::vector<DeviceInfo>& devices);
// forTerminal: control characters in device texts written as \xNN (see EscapeForTerminal),
// so that a device cannot drive the operator's terminal; otherwise the bytes as received.
std::string FormatDevicesCsv(const std::vector<DeviceInfo>& devices, bool forTerminal = false);
// One array of DeviceJson objects.
std::string FormatDevicesJson(const std::vector<DeviceInfo>& devices);
// One device as the json and jsonl forms write it: every field under its record name,
// index and the numbers of the reply as JSON numbers (null when the element did not arrive),
// elem15_pair as an array of its two numbers, the texts as strings.
nlohmann::ordered_json DeviceJson(const DeviceInfo& device);
// The same object written as it goes, byte for byte what JsonDocument makes of DeviceJson.
void WriteDeviceJson(JsonWriter& writer, const DeviceInfo& device);
