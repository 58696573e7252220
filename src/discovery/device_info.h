#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// One discovered device, copied by value. Every text field is zero-terminated and
// zero-padded; a field whose element did not arrive is all zero.
struct DeviceInfo {
    std::int16_t index = 0;
    char ip_address[32] = {};
    char model[32] = {};
    char elem8_address[32] = {};
    char mac_address[32] = {};
    char description[32] = {};
    char hw_version[32] = {};
    char serial_number[64] = {};
    char product_type[32] = {};
    char sw_version[32] = {};
    char elem7_number[32] = {};
    char elem9_address[32] = {};
    char network_mode[32] = {};
    char elem11_text[32] = {};
    char elem13_number[32] = {};
    char elem14_number[32] = {};
    char elem15_pair[32] = {};
    char up_time[32] = {};
};

// A text field's characters: up to its first zero byte, never past the field's end
// (whatever the device sent).
template <std::size_t N>
std::string_view FieldView(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(FieldView(field));
}

// The discovery request: the six bytes "GETALL", nothing before or after.
inline constexpr char kDiscoveryRequest[] = {'G', 'E', 'T', 'A', 'L', 'L'};
inline constexpr std::size_t kMaxReplySize = 1024;

// Decodes a reply's type-length-value elements. Fills the identity fields only;
// index is 0 and ip_address empty on return. Reads only bytes inside data[0, length).
DeviceInfo DecodeDeviceInfo(const std::uint8_t* data, std::size_t length);
