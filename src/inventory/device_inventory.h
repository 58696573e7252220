#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "discovery/device_info.h"

// The devices that should answer, keyed by MAC address: read from a device list in CSV
// (the window's Export List, or korvadesk-cli scan --format csv). Only the heading's
// mac_address column is needed; the other columns of the list, where present, describe
// a device that is missing.
class DeviceInventory {
public:
    // Reads the file; std::nullopt with *error set ("devices.csv:4: not a MAC address:
    // ...") when it cannot be read, has no mac_address column or holds a malformed MAC.
    // Rows without a MAC (a device that sent none) are skipped; of rows with the same
    // MAC the first counts.
    static std::optional<DeviceInventory> ReadFile(const std::string& path, std::string* error);
    static std::optional<DeviceInventory> Parse(const std::string& text, const std::string& name,
                                                std::string* error);

    // The devices given (the fleet database's, say), keyed by their normalised MAC; those
    // without a MAC are left out, of the same MAC the first counts.
    static DeviceInventory FromDevices(const std::vector<DeviceInfo>& devices);

    bool contains(const std::string& mac) const { return m_byMac.count(mac) != 0; }
    // The listed device with that MAC; null when none.
    const DeviceInfo* find(const std::string& mac) const;
    // Every listed device, in file order.
    const std::vector<DeviceInfo>& devices() const { return m_devices; }
    std::size_t size() const { return m_devices.size(); }
    bool empty() const { return m_devices.empty(); }

private:
    std::vector<DeviceInfo> m_devices;
    std::unordered_map<std::string, std::size_t> m_byMac;
};

// "00:1a:2b:3c:4d:5e", "00-1A-2B-3C-4D-5E" (a leading apostrophe of a spreadsheet-safe
// export and surrounding blanks allowed) as the decoder writes a MAC; std::nullopt when
// the text is no MAC.
std::optional<std::string> NormaliseMac(const std::string& text);
