// An inventory import: any bytes as the CSV go to the reader. Nothing crashes; a file that
// is taken gives devices each with a key, times in order and fields that fit; a file that
// is refused names its line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "inventory/inventory_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto devices = ParseInventoryImport(text, "in.csv", 1700000000, &error);
    if (!devices) {
        FUZZ_CHECK(error.rfind("in.csv:", 0) == 0);
        return 0;
    }
    for (const StoredDevice& d : *devices) {
        FUZZ_CHECK(!d.key.empty());
        FUZZ_CHECK(d.firstSeen <= d.lastSeen);
        FUZZ_CHECK(::strnlen(d.identity.mac_address, sizeof d.identity.mac_address) <
                   sizeof d.identity.mac_address);
    }
    return 0;
}
