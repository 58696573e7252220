#include "output/fleet_output.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "discovery/device_fields.h"
#include "inventory/device_csv.h"
#include "inventory/store_time_text.h"
#include "output/cli_output.h"
#include "output/device_output.h"
#include "output/table_writer.h"
#include "output/terminal_text.h"

namespace {

constexpr char kSwVerKey[] = "SwVer";

std::string Dash(const std::string& text) {
    return text.empty() ? "-" : text;
}

std::vector<std::string> RowCells(const InventoryRow& row) {
    const DeviceInfo& d = row.device.identity;
    return {StoredStateName(row.device.state),
            FormatStoreTime(row.device.lastSeen),
            FieldText(d.ip_address),
            FieldText(d.mac_address),
            FieldText(d.model),
            FieldText(d.product_type),
            FieldText(d.sw_version),
            row.configured ? row.expectedVersion : std::string(),
            row.outdated};
}

const std::vector<std::string>& Headings() {
    static const std::vector<std::string> kHeadings = {
        "state",      "last_seen",    "address", "mac_address", "model",
        "product_type", "sw_version", "expected_sw_version", "outdated"};
    return kHeadings;
}

std::string CsvLine(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out += ',';
        out += CsvField(cells[i]);
    }
    return out + "\r\n";
}

}  // namespace

InventoryRow MakeInventoryRow(const StoredDevice& device, const ProductTypeTable& table) {
    InventoryRow row;
    row.device = device;
    const std::string productType = FieldText(device.identity.product_type);
    row.configured = !productType.empty() && table.isConfigured(productType);
    if (!row.configured) {
        row.outdated = "unconfigured";
        return row;
    }
    row.expectedVersion =
        table.file().readString(productType, kSwVerKey, kMissingValue, kUpgradeConfigRoom);
    row.outdated = FieldText(device.identity.sw_version) == row.expectedVersion ? "no" : "yes";
    return row;
}

std::string FormatInventoryTable(const std::vector<InventoryRow>& rows) {
    std::vector<std::vector<std::string>> cells(1, Headings());
    for (const InventoryRow& row : rows) {
        cells.emplace_back();
        for (const std::string& cell : RowCells(row))
            cells.back().push_back(EscapeForTerminal(Dash(cell)));
    }
    return FormatAlignedTable(cells) + "Total: " + std::to_string(rows.size()) + "\n";
}

std::string FormatInventoryCsv(const std::vector<InventoryRow>& rows, bool forTerminal) {
    std::string out = CsvLine(Headings());
    for (const InventoryRow& row : rows) {
        std::vector<std::string> cells = RowCells(row);
        for (std::string& cell : cells)
            cell = forTerminal ? EscapeForTerminal(cell) : SpreadsheetSafe(cell);
        out += CsvLine(cells);
    }
    return out;
}

std::string FormatInventoryJson(const std::vector<InventoryRow>& rows) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const InventoryRow& row : rows) {
        const StoredDevice& d = row.device;
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["state"] = StoredStateName(d.state);
        object["first_seen"] = FormatStoreTime(d.firstSeen);
        object["last_seen"] = FormatStoreTime(d.lastSeen);
        object["offline_since"] = d.state == StoredState::Offline
                                      ? nlohmann::ordered_json(FormatStoreTime(d.offlineSince))
                                      : nlohmann::ordered_json(nullptr);
        object["key"] = d.key;
        object["keyed_by_address"] = d.keyedByAddress;
        object["expected_sw_version"] = row.configured ? nlohmann::ordered_json(row.expectedVersion)
                                                       : nlohmann::ordered_json(nullptr);
        object["outdated"] = row.outdated;
        object["device"] = DeviceJson(d.identity);
        list.push_back(object);
    }
    return JsonDocument(list);
}

std::string YamlQuoted(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else if (c >= 0x80) {
            // Bytes beyond ASCII as escapes too: a YAML stream must be valid UTF-8.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string FormatInventoryAnsible(const std::vector<InventoryRow>& rows) {
    // Group names as Ansible takes them: letters, digits and underscores.
    const auto groupName = [](const std::string& productType) {
        std::string name = "product_type_";
        for (const char ch : productType) {
            const unsigned char c = static_cast<unsigned char>(ch);
            name += (std::isalnum(c) && c < 0x80) ? ch : '_';
        }
        return productType.empty() ? std::string("product_type_none") : name;
    };
    std::map<std::string, std::vector<const InventoryRow*>> groups;
    for (const InventoryRow& row : rows)
        groups[groupName(FieldText(row.device.identity.product_type))].push_back(&row);
    std::string out = "all:\n  children:\n";
    for (const auto& [group, members] : groups) {
        out += "    " + group + ":\n      hosts:\n";
        for (const InventoryRow* row : members) {
            const DeviceInfo& d = row->device.identity;
            out += "        " + YamlQuoted(FieldText(d.ip_address)) + ":\n";
            out += "          ansible_host: " + YamlQuoted(FieldText(d.ip_address)) + "\n";
            for (const DeviceField& f : DeviceFields()) {
                if (std::string(f.name) == "index") continue;
                out += std::string("          korvadesk_") + f.name + ": " + YamlQuoted(f.text(d)) +
                       "\n";
            }
            out += "          korvadesk_state: " + YamlQuoted(StoredStateName(row->device.state)) +
                   "\n";
            out += "          korvadesk_last_seen: " +
                   YamlQuoted(FormatStoreTime(row->device.lastSeen)) + "\n";
            out += "          korvadesk_outdated: " + YamlQuoted(row->outdated) + "\n";
        }
    }
    return out;
}

std::string FormatInventoryExport(const std::vector<StoredDevice>& devices) {
    // Export List's columns and quoting, then the store's own three.
    std::vector<std::string> heading;
    for (const DeviceField& f : DeviceFields()) heading.push_back(f.name);
    heading.insert(heading.end(), {"first_seen", "last_seen", "state"});
    std::string out = CsvLine(heading);
    for (const StoredDevice& d : devices) {
        std::vector<std::string> cells;
        for (const DeviceField& f : DeviceFields()) cells.push_back(SpreadsheetSafe(f.text(d.identity)));
        cells.insert(cells.end(), {FormatStoreTime(d.firstSeen), FormatStoreTime(d.lastSeen),
                                   StoredStateName(d.state)});
        out += CsvLine(cells);
    }
    return out;
}
