#pragma once

#include <functional>
#include <string>
#include <vector>

#include "discovery/device_info.h"

// One CSV field as RFC 4180 has it: a field with a comma, a quote, CR or LF is quoted,
// its quotes doubled.
std::string CsvField(const std::string& value);

// The device list as CSV: a heading line of the field names, then one line per device
// with every field of DeviceFields(), CR LF line ends, quoted as RFC 4180 has it.
// transform, when given, turns each field's bytes into the text written (e.g. made safe
// for a terminal); the field is quoted after it.
using CsvFieldTransform = std::function<std::string(const std::string&)>;
std::string DevicesAsCsv(const std::vector<DeviceInfo>& devices,
                         const CsvFieldTransform& transform = {});

// A field that a spreadsheet would take for a formula (it starts with '=', '+', '-', '@',
// a tab or CR and is not a plain number) with a leading apostrophe, so that opening
// the file runs nothing a device sent.
std::string SpreadsheetSafe(const std::string& text);
