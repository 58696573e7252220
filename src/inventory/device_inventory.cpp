#include "inventory/device_inventory.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

#include "inventory/csv_records.h"

namespace {

// An inventory is a device list, not a data dump: a bound keeps a wrong file from
// taking the watcher's memory.
constexpr std::size_t kMaxInventoryBytes = 16 * 1024 * 1024;

template <std::size_t N>
void Store(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The columns that describe a missing device, by their heading.
void StoreColumn(DeviceInfo& device, const std::string& name, const std::string& value) {
    using Setter = void (*)(DeviceInfo&, const std::string&);
#define KORVADESK_COLUMN(field)                                                 \
    {                                                                           \
#field, [](DeviceInfo & d, const std::string& v) { Store(d.field, v); } \
    }
    static const std::pair<const char*, Setter> kColumns[] = {
        KORVADESK_COLUMN(ip_address),    KORVADESK_COLUMN(model),
        KORVADESK_COLUMN(description),   KORVADESK_COLUMN(hw_version),
        KORVADESK_COLUMN(serial_number), KORVADESK_COLUMN(product_type),
        KORVADESK_COLUMN(sw_version),    KORVADESK_COLUMN(network_mode),
    };
#undef KORVADESK_COLUMN
    for (const auto& [heading, store] : kColumns)
        if (name == heading) store(device, value);
}

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string Heading(std::string text) {
    text = Trimmed(text);
    // A file saved by a spreadsheet may start with a byte order mark.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

std::optional<std::string> NormaliseMac(const std::string& text) {
    std::string mac = Trimmed(text);
    if (!mac.empty() && mac[0] == '\'') mac.erase(0, 1);
    if (mac.size() != 17) return std::nullopt;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        char& c = mac[i];
        if (i % 3 == 2) {
            if (c != '-' && c != ':') return std::nullopt;
            c = '-';
        } else {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            c = char(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return mac;
}

const DeviceInfo* DeviceInventory::find(const std::string& mac) const {
    const auto found = m_byMac.find(mac);
    return found == m_byMac.end() ? nullptr : &m_devices[found->second];
}

std::optional<DeviceInventory> DeviceInventory::ReadFile(const std::string& path,
                                                         std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail(error, path + ": cannot be read");
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, std::size_t(in.gcount()));
        if (text.size() > kMaxInventoryBytes) {
            Fail(error, path + ": larger than " + std::to_string(kMaxInventoryBytes) + " bytes");
            return std::nullopt;
        }
    }
    if (in.bad()) {
        Fail(error, path + ": cannot be read");
        return std::nullopt;
    }
    return Parse(text, path, error);
}

std::optional<DeviceInventory> DeviceInventory::Parse(const std::string& text,
                                                      const std::string& name, std::string* error) {
    const std::vector<CsvRecord> records = ParseCsvRecords(text);
    if (records.empty()) {
        Fail(error, name + ": empty, no heading with a mac_address column");
        return std::nullopt;
    }
    std::vector<std::string> headings;
    std::size_t macColumn = std::string::npos;
    for (const std::string& field : records[0].fields) {
        headings.push_back(Heading(field));
        if (headings.back() == "mac_address" && macColumn == std::string::npos)
            macColumn = headings.size() - 1;
    }
    if (macColumn == std::string::npos) {
        Fail(error, name + ":" + std::to_string(records[0].line) +
                        ": the heading has no mac_address column");
        return std::nullopt;
    }

    DeviceInventory inventory;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        if (macColumn >= record.fields.size() || Trimmed(record.fields[macColumn]).empty())
            continue;
        const std::optional<std::string> mac = NormaliseMac(record.fields[macColumn]);
        if (!mac) {
            Fail(error, name + ":" + std::to_string(record.line) +
                            ": not a MAC address: " + record.fields[macColumn].substr(0, 40));
            return std::nullopt;
        }
        if (inventory.contains(*mac)) continue;
        DeviceInfo device;
        for (std::size_t c = 0; c < record.fields.size() && c < headings.size(); ++c) {
            std::string value = record.fields[c];
            // The window's export marks texts a spreadsheet would run with an apostrophe.
            if (!value.empty() && value[0] == '\'') value.erase(0, 1);
            StoreColumn(device, headings[c], value);
        }
        Store(device.mac_address, *mac);
        inventory.m_byMac.emplace(*mac, inventory.m_devices.size());
        inventory.m_devices.push_back(device);
    }
    return inventory;
}

DeviceInventory DeviceInventory::FromDevices(const std::vector<DeviceInfo>& devices) {
    DeviceInventory inventory;
    for (const DeviceInfo& d : devices) {
        const std::optional<std::string> mac = NormaliseMac(FieldText(d.mac_address));
        if (!mac || inventory.contains(*mac)) continue;
        DeviceInfo device = d;
        Store(device.mac_address, *mac);
        inventory.m_byMac.emplace(*mac, inventory.m_devices.size());
        inventory.m_devices.push_back(device);
    }
    return inventory;
}
