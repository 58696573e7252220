#include "device_identity.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace kvdevice {

namespace {

std::array<std::uint8_t, 6> parseMac(const std::string& text) {
    std::array<std::uint8_t, 6> mac{};
    unsigned parts[6];
    char separators[5];
    int consumed = 0;
    const int matched =
        std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x%n", &parts[0], &separators[0],
                    &parts[1], &separators[1], &parts[2], &separators[2], &parts[3], &separators[3],
                    &parts[4], &separators[4], &parts[5], &consumed);
    bool ok = matched == 11 && std::size_t(consumed) == text.size();
    for (int i = 0; ok && i < 5; ++i) ok = separators[i] == '-' || separators[i] == ':';
    if (!ok) throw std::invalid_argument("not a MAC address (00-1A-2B-3C-4D-5E): \"" + text + "\"");
    for (int i = 0; i < 6; ++i) mac[i] = std::uint8_t(parts[i]);
    return mac;
}

std::uint32_t parseUnsigned(const std::string& key, const std::string& text) {
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || text[0] == '-' ||
        value > std::numeric_limits<std::uint32_t>::max())
        throw std::invalid_argument(key + " needs a number from 0 to 4294967295, not \"" + text +
                                    "\"");
    return std::uint32_t(value);
}

// An element length is a 16-bit number.
void checkText(const std::string& key, const std::string& text) {
    if (text.size() > 65535) throw std::invalid_argument(key + " is longer than 65535 bytes");
}

}  // namespace

DeviceIdentity DeviceIdentity::ForAddress(std::uint32_t address) {
    DeviceIdentity identity;
    identity.address = address;
    char serial[16];
    std::snprintf(serial, sizeof serial, "KVD%08X", unsigned(address));
    identity.serialNumber = serial;
    identity.model = "KV-" + std::to_string(address & 0xFF);
    identity.productType = "KVP100";
    identity.description = "Korvadesk stand-in device";
    identity.swVersion = "1.0.0";
    identity.hwVersion = "A1";
    identity.mac = {0x00,
                    0x1A,
                    0x2B,
                    std::uint8_t(address >> 16),
                    std::uint8_t(address >> 8),
                    std::uint8_t(address)};
    identity.networkMode = "DHCP";
    return identity;
}

void DeviceIdentity::set(const std::string& key, const std::string& value) {
    if (key == "serial") {
        checkText(key, value);
        serialNumber = value;
    } else if (key == "model") {
        checkText(key, value);
        model = value;
    } else if (key == "product-type") {
        checkText(key, value);
        productType = value;
    } else if (key == "description") {
        checkText(key, value);
        description = value;
    } else if (key == "sw-version") {
        checkText(key, value);
        swVersion = value;
    } else if (key == "hw-version") {
        checkText(key, value);
        hwVersion = value;
    } else if (key == "network-mode") {
        checkText(key, value);
        networkMode = value;
    } else if (key == "mac") {
        mac = parseMac(value);
    } else if (key == "uptime") {
        upTimeBase = parseUnsigned(key, value);
    } else if (key == "late-ms") {
        lateMs = parseUnsigned(key, value);
    } else if (key == "reboot-ms") {
        rebootMs = parseUnsigned(key, value);
    } else if (key == "fault") {
        faults.addNames(value);
    } else {
        throw std::invalid_argument("unknown key \"" + key + "\"");
    }
}

}  // namespace kvdevice
