#pragma once

#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/message_box_service.h"
#include "app/paths.h"
#include "discovery/device_info.h"
#include "upgrade/product_type_table.h"

// One line of the configuration path list: a device and its upgrade configuration file.
struct ConfigPathRecord {
    std::string address;
    std::string product_type;
    std::string config_path;
};

inline constexpr char kConfigPathListFileName[] = "cfg_file_path.txt";

inline std::string ConfigPathListPath() {
    return WorkingFile(kConfigPathListFileName);
}

// Product types whose configuration may not be sent in a run, each with what the operator is
// told (its password cannot be read here).
using UnsendableProductTypes = std::map<std::string, std::string>;

// Writes each device's upgrade configuration file and then cfg_file_path.txt: the count
// line and "address,product type,path" lines, CR LF. A device whose product type is not
// configured gets "Please add Product Style: [%s]" and false: nothing is listed and the
// run must not start; so does one whose settings hold a control character, with its own
// message. A product type whose password cannot be read is listed without a file and put
// in unsendable, so that the run gives its targets a line of their own and sends them
// nothing. A list file that cannot be written is passed over silently (true).
bool WriteConfigPathList(std::span<const DeviceInfo> devices, MessageBoxService& messages,
                         const ProductTypeTable& table, const std::string& path,
                         UnsendableProductTypes* unsendable = nullptr);

// Reads the list back in file order, every record of it (CR LF or LF). A missing file
// prints "product style config file not found.\n" to log and gives no records.
std::vector<ConfigPathRecord> ReadConfigPathList(std::FILE* log, const std::string& path);
