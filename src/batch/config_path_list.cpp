#include "batch/config_path_list.h"

#include <map>
#include <string_view>

#include "app/leading_int.h"
#include "app/private_file.h"
#include "app/text_chunk_reader.h"
#include "app/text_trim.h"
#include "upgrade/upgrade_config.h"

namespace {

constexpr char kLineEnd[] = "\r\n";

std::string trimmed(std::string_view text) {
    return std::string(Trim(text));
}

// Splits "address,product type,path". The address holds no comma; a product type may,
// and so may the path it gives. Of the possible splits the one whose path is that
// product type's own wins; otherwise the first comma. The product type is kept exactly
// as written (blanks at its ends are part of it: "A " is not the device of "A").
ConfigPathRecord parseRecord(const std::string& line) {
    ConfigPathRecord record;
    const std::size_t first = line.find(',');
    record.address = trimmed(std::string_view(line).substr(0, first));
    if (first == std::string::npos) return record;
    const std::string rest = line.substr(first + 1);
    std::size_t split = rest.find(',');
    for (std::size_t at = split; at != std::string::npos; at = rest.find(',', at + 1)) {
        if (trimmed(std::string_view(rest).substr(at + 1)) ==
            UpgradeConfigPath(rest.substr(0, at))) {
            split = at;
            break;
        }
    }
    record.product_type = rest.substr(0, split);
    if (split != std::string::npos)
        record.config_path = trimmed(std::string_view(rest).substr(split + 1));
    return record;
}

}  // namespace

bool WriteConfigPathList(std::span<const DeviceInfo> devices, MessageBoxService& messages,
                         const ProductTypeTable& table, const std::string& path,
                         UnsendableProductTypes* unsendable) {
    std::vector<ConfigPathRecord> records;
    records.reserve(devices.size());
    // Every device of a product type gets the same file; write it once per call.
    std::map<std::string, UpgradeConfigResult> written;
    for (const DeviceInfo& device : devices) {
        const std::string productType = FieldText(device.product_type);
        auto known = written.find(productType);
        if (known == written.end())
            known = written.emplace(productType, WriteUpgradeConfigFile(productType, table)).first;
        const UpgradeConfigResult& config = known->second;
        switch (config.status) {
            case UpgradeConfigStatus::NotConfigured:
                messages.show("Please add Product Style: [" + productType + "]");
                return false;
            case UpgradeConfigStatus::ControlCharacter:
                messages.show(config.refusal);
                return false;
            case UpgradeConfigStatus::PasswordUnreadable:
                if (unsendable) unsendable->emplace(productType, config.refusal);
                break;
            case UpgradeConfigStatus::Written:
            case UpgradeConfigStatus::NotWritten:
                break;
        }
        records.push_back({FieldText(device.ip_address), productType, config.path});
    }

    std::string text = std::to_string(records.size()) + kLineEnd;
    for (const ConfigPathRecord& record : records)
        text += record.address + "," + record.product_type + "," + record.config_path + kLineEnd;

    // Through a temporary file (mode 0600): a link planted at the path is replaced, not followed.
    ReplacePrivateFile(path, text);
    return true;
}

std::vector<ConfigPathRecord> ReadConfigPathList(std::FILE* log, const std::string& path) {
    std::vector<ConfigPathRecord> records;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        if (log) std::fputs("product style config file not found.\n", log);
        return records;
    }
    TextChunkReader reader(in);
    std::string line;
    const long count = reader.readWholeLine(line) ? LeadingIntClamped(line) : 0;
    // Every record the count names, with no bound of our own, and a count beyond the
    // lines present stops at the file's end.
    for (long i = 0; i < count && reader.readWholeLine(line); ++i)
        records.push_back(parseRecord(line));
    std::fclose(in);
    return records;
}
