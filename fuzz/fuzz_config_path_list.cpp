// The configuration path list: devices with product types of any text are written to
// cfg_file_path.txt and read back as they were (address, product type exactly, and the
// path of that product type's configuration file); any bytes as the list are read
// without a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "batch/config_path_list.h"
#include "fuzz_support.h"
#include "upgrade/product_type_table.h"
#include "upgrade/upgrade_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::ScratchDirectory();
    FuzzedDataProvider input(data, size);
    const std::string listPath = ConfigPathListPath();
    std::FILE* log = std::fopen("/dev/null", "w");
    if (!log) std::abort();

    if (input.ConsumeBool()) {
        fuzzsupport::WriteRawFile(listPath, input.ConsumeRemainingBytesAsString());
        (void)ReadConfigPathList(log, listPath);
        std::fclose(log);
        return 0;
    }

    const std::string settingsPath = fuzzsupport::ScratchFile("setup.ini");
    fuzzsupport::RemoveIfThere(settingsPath);
    ProductTypeTable table{ProfileFile(settingsPath)};
    std::vector<DeviceInfo> devices;
    std::set<std::string> configured;
    const int count = input.ConsumeIntegralInRange(1, 6);
    for (int i = 0; i < count; ++i) {
        DeviceInfo device;
        const std::string address =
            std::to_string(input.ConsumeIntegral<std::uint8_t>()) + ".0.0." + std::to_string(i);
        std::strncpy(device.ip_address, address.c_str(), sizeof device.ip_address - 1);
        // As the reply decoder leaves it: at most 31 bytes, zero after the text.
        const std::string type = input.ConsumeRandomLengthString(31);
        std::strncpy(device.product_type, type.c_str(), sizeof device.product_type - 1);
        const std::string stored(device.product_type, ::strnlen(device.product_type, 32));
        if (!stored.empty() && !configured.count(stored) && input.ConsumeBool() &&
            table.writeEntry(stored, "V1", "10.0.0.9", "user", "pass", "fw.bin"))
            configured.insert(stored);
        devices.push_back(device);
    }

    fuzzsupport::CountingMessageBox messages;
    fuzzsupport::RemoveIfThere(listPath);
    const bool listed = WriteConfigPathList(devices, messages, table, listPath);
    if (!listed) {
        FUZZ_CHECK(messages.shown == 1);
        // Not configured, or a name (and so its P_Type) that would add a line to the
        // device's file.
        FUZZ_CHECK(messages.last.rfind("Please add Product Style: [", 0) == 0 ||
                   messages.last.rfind("The P_Type of product type [", 0) == 0);
        std::fclose(log);
        return 0;
    }
    FUZZ_CHECK(messages.shown == 0);
    const std::vector<ConfigPathRecord> records = ReadConfigPathList(log, listPath);
    std::fclose(log);
    FUZZ_CHECK(records.size() == devices.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string type(devices[i].product_type, ::strnlen(devices[i].product_type, 32));
        FUZZ_CHECK(records[i].address == devices[i].ip_address);
        FUZZ_CHECK(records[i].product_type == type);
        FUZZ_CHECK(records[i].config_path == UpgradeConfigPath(type));
    }
    return 0;
}
