#include "discovery/device_info.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kElementHeaderSize = 4;
constexpr int kMaxElements = 17;

// Element types of a discovery reply.
enum ElementType : std::uint16_t {
    kSerialNumber = 0,
    kModel = 1,
    kProductType = 2,
    kDescription = 3,
    kSwVersion = 4,
    kHwVersion = 5,
    kMacAddress = 6,
    kElem7Number = 7,
    kElem8Address = 8,
    kElem9Address = 9,
    kNetworkMode = 10,
    kElem11Text = 11,
    kUpTime = 12,
    kElem13Number = 13,
    kElem14Number = 14,
    kElem15Pair = 15,
};

constexpr std::size_t kMacSize = 6;

std::uint16_t ReadBigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

template <std::size_t Width>
void StoreText(char (&field)[Width], const std::uint8_t* value, std::size_t length) {
    std::memset(field, 0, Width);
    std::size_t n = 0;
    while (n < length && n < Width - 1 && value[n] != 0) ++n;
    std::memcpy(field, value, n);
}

template <std::size_t Width, typename... Args>
void StoreFormatted(char (&field)[Width], const char* format, Args... args) {
    std::memset(field, 0, Width);
    std::snprintf(field, Width, format, args...);
}

void StoreAddress(char (&field)[32], const std::uint8_t* v) {
    StoreFormatted(field, "%u.%u.%u.%u", unsigned{v[0]}, unsigned{v[1]}, unsigned{v[2]},
                   unsigned{v[3]});
}

// A fixed-size element shorter than its form carries no value we could trust:
// the field is left as it was (empty unless an earlier element filled it).
void StoreElement(DeviceInfo& info, std::uint16_t type, const std::uint8_t* v, std::size_t len) {
    switch (type) {
        case kSerialNumber:
            StoreText(info.serial_number, v, len);
            break;
        case kModel:
            StoreText(info.model, v, len);
            break;
        case kProductType:
            StoreText(info.product_type, v, len);
            break;
        case kDescription:
            StoreText(info.description, v, len);
            break;
        case kSwVersion:
            StoreText(info.sw_version, v, len);
            break;
        case kHwVersion:
            StoreText(info.hw_version, v, len);
            break;
        case kNetworkMode:
            StoreText(info.network_mode, v, len);
            break;
        case kElem11Text:
            StoreText(info.elem11_text, v, len);
            break;
        case kMacAddress:
            if (len >= kMacSize)
                StoreFormatted(info.mac_address, "%02X-%02X-%02X-%02X-%02X-%02X", unsigned{v[0]},
                               unsigned{v[1]}, unsigned{v[2]}, unsigned{v[3]}, unsigned{v[4]},
                               unsigned{v[5]});
            break;
        case kElem7Number:
            if (len >= 1) StoreFormatted(info.elem7_number, "%u", unsigned{v[0]});
            break;
        case kElem8Address:
            if (len >= 4) StoreAddress(info.elem8_address, v);
            break;
        case kElem9Address:
            if (len >= 4) StoreAddress(info.elem9_address, v);
            break;
        case kUpTime:
            if (len >= 4) {
                const std::uint32_t seconds = (std::uint32_t{v[0]} << 24) |
                                              (std::uint32_t{v[1]} << 16) |
                                              (std::uint32_t{v[2]} << 8) | std::uint32_t{v[3]};
                // Shown signed: 2^31 seconds or more read negative, as devices expect.
                StoreFormatted(info.up_time, "%ld", long{static_cast<std::int32_t>(seconds)});
            }
            break;
        case kElem13Number:
            if (len >= 1) StoreFormatted(info.elem13_number, "%ld", long{v[0]});
            break;
        case kElem14Number:
            if (len >= 1) StoreFormatted(info.elem14_number, "%ld", long{v[0]});
            break;
        case kElem15Pair:
            // The only little-endian numbers of the protocol: two 3-byte groups.
            if (len >= 6)
                StoreFormatted(info.elem15_pair, "%ld|%ld",
                               long{v[0]} + 256L * v[1] + 65536L * v[2],
                               long{v[3]} + 256L * v[4] + 65536L * v[5]);
            break;
        default:
            break;
    }
}

}  // namespace

DeviceInfo DecodeDeviceInfo(const std::uint8_t* data, std::size_t length) {
    DeviceInfo info;
    if (data == nullptr || length < kElementHeaderSize) return info;
    if (ReadBigEndian16(data) == kMacAddress && ReadBigEndian16(data + 2) == kMacSize) return info;

    std::size_t consumed = 0;
    for (int element = 0; element < kMaxElements; ++element) {
        const std::size_t start = consumed;
        if (length - start < kElementHeaderSize) break;
        const std::uint16_t type = ReadBigEndian16(data + start);
        const std::uint16_t valueLength = ReadBigEndian16(data + start + 2);
        consumed = start + kElementHeaderSize + valueLength;
        if (consumed > length) break;
        StoreElement(info, type, data + start + kElementHeaderSize, valueLength);
    }
    return info;
}
