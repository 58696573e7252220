// Feeds arbitrary datagrams to the discovery reply decoder and checks the record's
// invariants: every text field ends within its width and is zero after its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "discovery/device_info.h"

namespace {

template <std::size_t Width>
void CheckField(const char (&field)[Width]) {
    const std::size_t n = strnlen(field, Width);
    if (n >= Width) std::abort();
    for (std::size_t i = n; i < Width; ++i)
        if (field[i] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Copy into a buffer of exactly the datagram's size so that ASan sees any overread.
    std::uint8_t* copy = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    const DeviceInfo info = DecodeDeviceInfo(copy, size);
    std::free(copy);

    if (info.index != 0 || info.ip_address[0] != 0) std::abort();
    CheckField(info.ip_address);
    CheckField(info.model);
    CheckField(info.elem8_address);
    CheckField(info.mac_address);
    CheckField(info.description);
    CheckField(info.hw_version);
    CheckField(info.serial_number);
    CheckField(info.product_type);
    CheckField(info.sw_version);
    CheckField(info.elem7_number);
    CheckField(info.elem9_address);
    CheckField(info.network_mode);
    CheckField(info.elem11_text);
    CheckField(info.elem13_number);
    CheckField(info.elem14_number);
    CheckField(info.elem15_pair);
    CheckField(info.up_time);
    // A first element of type 6 and length 6 leaves the record empty.
    if (size >= 4 && data[0] == 0 && data[1] == 6 && data[2] == 0 && data[3] == 6) {
        static const DeviceInfo empty;
        if (std::memcmp(&info, &empty, sizeof info) != 0) std::abort();
    }
    return 0;
}
