#include "device_output.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "terminal_text.h"

namespace {

struct Field {
    const char* name;
    std::string (*get)(const DeviceInfo&);
    bool inTable;
};

template <std::size_t N>
std::string text(const char (&field)[N]) {
    return std::string(field, ::strnlen(field, N));
}

#define KORVADESK_TEXT_FIELD(name, table)                              \
    Field {                                                            \
#name, [](const DeviceInfo& d) { return text(d.name); }, table \
    }

// In the order of the record.
const Field kFields[] = {
    Field{"index", [](const DeviceInfo& d) { return std::to_string(d.index); }, true},
    KORVADESK_TEXT_FIELD(ip_address, true),
    KORVADESK_TEXT_FIELD(model, true),
    KORVADESK_TEXT_FIELD(elem8_address, false),
    KORVADESK_TEXT_FIELD(mac_address, true),
    KORVADESK_TEXT_FIELD(description, true),
    KORVADESK_TEXT_FIELD(hw_version, true),
    KORVADESK_TEXT_FIELD(serial_number, true),
    KORVADESK_TEXT_FIELD(product_type, true),
    KORVADESK_TEXT_FIELD(sw_version, true),
    KORVADESK_TEXT_FIELD(elem7_number, false),
    KORVADESK_TEXT_FIELD(elem9_address, false),
    KORVADESK_TEXT_FIELD(network_mode, true),
    KORVADESK_TEXT_FIELD(elem11_text, false),
    KORVADESK_TEXT_FIELD(elem13_number, false),
    KORVADESK_TEXT_FIELD(elem14_number, false),
    KORVADESK_TEXT_FIELD(elem15_pair, false),
    KORVADESK_TEXT_FIELD(up_time, true),
};

#undef KORVADESK_TEXT_FIELD

// RFC 4180: a field with a comma, a quote, CR or LF is quoted, its quotes doubled.
std::string csvField(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string FormatDevicesTable(const std::vector<DeviceInfo>& devices) {
    std::vector<const Field*> columns;
    for (const Field& f : kFields)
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
            rows.back().push_back(EscapeForTerminal(columns[c]->get(d)));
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
    std::string out;
    for (const Field& f : kFields) out += std::string(&f == kFields ? "" : ",") + f.name;
    out += "\r\n";
    for (const DeviceInfo& d : devices) {
        bool first = true;
        for (const Field& f : kFields) {
            if (!first) out += ',';
            first = false;
            out += csvField(forTerminal ? EscapeForTerminal(f.get(d)) : f.get(d));
        }
        out += "\r\n";
    }
    return out;
}

std::string FormatDevicesJson(const std::vector<DeviceInfo>& devices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const DeviceInfo& d : devices) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const Field& f : kFields) {
            if (std::strcmp(f.name, "index") == 0)
                object[f.name] = d.index;
            else
                object[f.name] = f.get(d);
        }
        list.push_back(std::move(object));
    }
    // Device texts need not be UTF-8: replace what is not, rather than throw; ASCII only,
    // so that no control character (C1 ones included) reaches a terminal.
    return list.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
