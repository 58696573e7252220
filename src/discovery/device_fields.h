#pragma once

#include <span>
#include <string>

#include "discovery/device_info.h"

// One field of DeviceInfo as the output forms name and read it.
struct DeviceField {
    const char* name;                        // as DeviceInfo names it
    std::string (*text)(const DeviceInfo&);  // the field's bytes up to its first zero
    bool inTable;                            // one of the fields an operator reads
};

// Every field, in the order of the record.
std::span<const DeviceField> DeviceFields();
