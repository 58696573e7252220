#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "fault_set.h"

namespace kvdevice {

// Everything one stand-in device tells about itself, and how it misbehaves.
struct DeviceIdentity {
    std::uint32_t address = 0;  // host order
    std::string serialNumber;
    std::string model;
    std::string productType;
    std::string description;
    std::string swVersion;
    std::string hwVersion;
    std::array<std::uint8_t, 6> mac{};
    std::string networkMode;
    std::uint32_t upTimeBase = 0;  // seconds already up when the program starts
    FaultSet faults;
    unsigned lateMs = 1500;
    unsigned rebootMs = 3000;  // upgrade mode: how long it is silent after a download

    // Defaults derived from the address: MAC 00-1A-2B + the last three octets,
    // serial "KVD" + the address in hexadecimal, model "KV-" + the last octet.
    static DeviceIdentity ForAddress(std::uint32_t address);

    // Sets one value by its option/file key (serial, model, product-type, description,
    // sw-version, hw-version, mac, network-mode, uptime, fault, late-ms, reboot-ms).
    // Throws std::invalid_argument on an unknown key or a malformed value.
    void set(const std::string& key, const std::string& value);
};

}  // namespace kvdevice
