#include "output/fleet_output.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "app/json_writer.h"
#include "discovery/device_fields.h"
#include "inventory/device_csv.h"
#include "inventory/store_time_text.h"
#include "output/cli_output.h"
#include "output/device_output.h"
#include "output/table_writer.h"
#include "output/terminal_text.h"

namespace {

std::vector<std::string> RowCells(const InventoryRow& row) {
    const StoredDevice& device = *row.device;
    const DeviceInfo& d = device.identity;
    return {StoredStateName(device.state),
            FormatStoreTime(device.lastSeen),
            FieldText(d.ip_address),
            FieldText(d.mac_address),
            FieldText(d.model),
            FieldText(d.product_type),
            FieldText(d.sw_version),
            row.expectedVersion,
            row.outdated(),
            device.site};
}

const std::vector<std::string>& Headings() {
    static const std::vector<std::string> kHeadings = {
        "state",      "last_seen",    "address", "mac_address", "model",
        "product_type", "sw_version", "expected_sw_version", "outdated", "site"};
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

const char* InventoryRow::outdated() const {
    switch (standing) {
        case VersionStanding::Current: return "no";
        case VersionStanding::Outdated: return "yes";
        case VersionStanding::Unconfigured: return "unconfigured";
    }
    return "unconfigured";
}

InventoryRow MakeInventoryRow(const StoredDevice& device, const ProductTypeVersions& versions) {
    InventoryRow row;
    row.device = &device;
    const std::string productType = FieldText(device.identity.product_type);
    if (std::optional<std::string> expected = versions.swVersion(productType)) {
        row.expectedVersion = std::move(*expected);
        row.standing = versions.standing(productType, FieldText(device.identity.sw_version));
    }
    return row;
}

std::string FormatInventoryTable(const std::vector<InventoryRow>& rows) {
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size() + 1);
    cells.push_back(Headings());
    for (const InventoryRow& row : rows) {
        std::vector<std::string>& line = cells.emplace_back(RowCells(row));
        for (std::string& cell : line) cell = EscapeForTerminal(cell.empty() ? "-" : cell);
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

namespace {

// Passed on in pieces of about this size: few writes, and never the whole list at once.
constexpr std::size_t kJsonPiece = 1 << 18;

}  // namespace

InventoryJsonWriter::InventoryJsonWriter(std::function<bool(std::string_view)> write)
    : m_write(std::move(write)), m_json(m_out) {
    m_out.reserve(kJsonPiece + 4096);
    m_json.beginArray();
}

bool InventoryJsonWriter::pass() {
    if (!m_failed && !m_write(m_out)) m_failed = true;
    m_out.clear();
    return !m_failed;
}

bool InventoryJsonWriter::add(const InventoryRow& row) {
    if (m_failed) return false;
    const StoredDevice& d = *row.device;
    JsonWriter& json = m_json;
    json.beginObject();
    json.key("state");
    json.string(StoredStateName(d.state));
    json.key("first_seen");
    json.string(FormatStoreTime(d.firstSeen));
    json.key("last_seen");
    json.string(FormatStoreTime(d.lastSeen));
    json.key("offline_since");
    if (d.state == StoredState::Offline) json.string(FormatStoreTime(d.offlineSince));
    else json.null();
    json.key("key");
    json.string(d.key);
    json.key("keyed_by_address");
    json.boolean(d.keyedByAddress);
    json.key("expected_sw_version");
    if (row.configured()) json.string(row.expectedVersion);
    else json.null();
    json.key("outdated");
    json.string(row.outdated());
    json.key("device");
    WriteDeviceJson(json, d.identity);
    json.key("site");
    json.string(d.site);
    json.endObject();
    return m_out.size() < kJsonPiece || pass();
}

bool InventoryJsonWriter::finish() {
    if (m_failed) return false;
    m_json.endArray();
    m_out += '\n';
    return pass();
}

bool WriteInventoryJson(const std::vector<InventoryRow>& rows,
                        const std::function<bool(std::string_view)>& write) {
    InventoryJsonWriter writer(write);
    for (const InventoryRow& row : rows)
        if (!writer.add(row)) return false;
    return writer.finish();
}

std::string FormatInventoryJson(const std::vector<InventoryRow>& rows) {
    std::string text;
    WriteInventoryJson(rows, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

void AppendYamlQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            // Bytes beyond ASCII as escapes too: a YAML stream must be valid UTF-8.
            static constexpr char kHex[] = "0123456789ABCDEF";
            const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        } else {
            out += ch;
        }
    }
    out += '"';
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
        groups[groupName(FieldText(row.device->identity.product_type))].push_back(&row);
    std::string out = "all:\n  children:\n";
    const auto variable = [&out](std::string_view name, std::string_view value) {
        out += "          ";
        out += name;
        out += ": ";
        AppendYamlQuoted(out, value);
        out += '\n';
    };
    for (const auto& [group, members] : groups) {
        out += "    " + group + ":\n      hosts:\n";
        for (const InventoryRow* row : members) {
            const DeviceInfo& d = row->device->identity;
            out += "        ";
            AppendYamlQuoted(out, FieldView(d.ip_address));
            out += ":\n";
            variable("ansible_host", FieldView(d.ip_address));
            for (const DeviceField& f : DeviceFields()) {
                if (std::string_view(f.name) == "index") continue;
                variable(std::string("korvadesk_") + f.name, f.text(d));
            }
            variable("korvadesk_state", StoredStateName(row->device->state));
            variable("korvadesk_last_seen", FormatStoreTime(row->device->lastSeen));
            variable("korvadesk_outdated", row->outdated());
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
