#include "device_output.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "discovery/device_csv.h"
#include "discovery/device_fields.h"
#include "terminal_text.h"

namespace {

// Every field, in the order of the record, as the core names them.
using Field = DeviceField;

}  // namespace

std::string FormatDevicesTable(const std::vector<DeviceInfo>& devices) {
    std::vector<const Field*> columns;
    for (const Field& f : DeviceFields())
        if (f.inTable) columns.push_back(&f);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::size_t> widths;
    rows.emplace_back();
    for (const Field* f : columns) {
        rows.back().push_back(f->name);
        widths.push_back(std::strlen(f->name));
    }
    for (const DeviceInfo& d : devices) {
        rows.emplace_back();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            rows.back().push_back(EscapeForTerminal(columns[c]->text(d)));
            widths[c] = std::max(widths[c], DisplayLength(rows.back().back()));
        }
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - DisplayLength(row[c]) + 2, ' ');
        }
        out += line + "\n";
    }
    out += "Total: " + std::to_string(devices.size()) + "\n";
    return out;
}

std::string FormatDevicesCsv(const std::vector<DeviceInfo>& devices, bool forTerminal) {
    if (!forTerminal) return DevicesAsCsv(devices);
    return DevicesAsCsv(devices, [](const std::string& text) { return EscapeForTerminal(text); });
}

std::string FormatDevicesJson(const std::vector<DeviceInfo>& devices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const DeviceInfo& d : devices) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const Field& f : DeviceFields()) {
            if (std::strcmp(f.name, "index") == 0)
                object[f.name] = d.index;
            else
                object[f.name] = f.text(d);
        }
        list.push_back(std::move(object));
    }
    // Device texts need not be UTF-8: replace what is not, rather than throw; ASCII only,
    // so that no control character (C1 ones included) reaches a terminal.
    return list.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
