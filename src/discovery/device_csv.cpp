#include "inventory/device_csv.h"

#include <cctype>

#include "discovery/device_fields.h"

std::string CsvField(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

bool PlainNumber(const std::string& text) {
    std::size_t i = text.size() > 1 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isdigit(c)) {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

}  // namespace

std::string DevicesAsCsv(const std::vector<DeviceInfo>& devices,
                         const CsvFieldTransform& transform) {
    std::string out;
    bool first = true;
    for (const DeviceField& f : DeviceFields()) {
        if (!first) out += ',';
        first = false;
        out += f.name;
    }
    out += "\r\n";
    for (const DeviceInfo& d : devices) {
        first = true;
        for (const DeviceField& f : DeviceFields()) {
            if (!first) out += ',';
            first = false;
            out += CsvField(transform ? transform(f.text(d)) : f.text(d));
        }
        out += "\r\n";
    }
    return out;
}

std::string SpreadsheetSafe(const std::string& text) {
    if (text.empty()) return text;
    const char c = text[0];
    const bool formula = c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
    return formula && !PlainNumber(text) ? "'" + text : text;
}
