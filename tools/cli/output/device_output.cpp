#include "output/device_output.h"

#include <optional>
#include <string_view>
#include <utility>

#include "app/whole_number.h"
#include "output/cli_output.h"
#include "output/table_writer.h"
#include "inventory/device_csv.h"
#include "discovery/device_fields.h"
#include "output/terminal_text.h"

namespace {

// Every field, in the order of the record, as the core names them.
using Field = DeviceField;

// How a field is written in JSON: the decoder writes the numbers of a reply as decimal
// text, so they go out as JSON numbers again; null where the element did not arrive.
enum class JsonKind { Index, Text, Number, Pair };

JsonKind JsonKindOf(std::string_view name) {
    if (name == "index") return JsonKind::Index;
    if (name == "elem7_number" || name == "elem13_number" || name == "elem14_number" ||
        name == "up_time")
        return JsonKind::Number;
    if (name == "elem15_pair") return JsonKind::Pair;
    return JsonKind::Text;
}

nlohmann::ordered_json NumberOrNull(std::string_view text) {
    if (const std::optional<long long> value = ParseWholeNumber(text)) return *value;
    return nullptr;
}

// "1|258" as 1 and 258.
std::optional<std::pair<long long, long long>> ParsePair(std::string_view text) {
    const std::size_t bar = text.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    const std::optional<long long> first = ParseWholeNumber(text.substr(0, bar));
    const std::optional<long long> second = ParseWholeNumber(text.substr(bar + 1));
    if (!first || !second) return std::nullopt;
    return std::pair{*first, *second};
}

// "1|258" as [1, 258].
nlohmann::ordered_json PairOrNull(std::string_view text) {
    const auto pair = ParsePair(text);
    if (!pair) return nullptr;
    return nlohmann::ordered_json::array({pair->first, pair->second});
}

}  // namespace

std::string FormatDevicesTable(const std::vector<DeviceInfo>& devices) {
    std::vector<const Field*> columns;
    for (const Field& f : DeviceFields())
        if (f.inTable) columns.push_back(&f);
    std::vector<std::vector<std::string>> rows(1);
    for (const Field* f : columns) rows.back().push_back(f->name);
    for (const DeviceInfo& d : devices) {
        rows.emplace_back();
        for (const Field* f : columns) rows.back().push_back(EscapeForTerminal(f->text(d)));
    }
    return FormatAlignedTable(rows) + "Total: " + std::to_string(devices.size()) + "\n";
}

std::string FormatDevicesCsv(const std::vector<DeviceInfo>& devices, bool forTerminal) {
    if (!forTerminal) return DevicesAsCsv(devices);
    return DevicesAsCsv(devices, [](const std::string& text) { return EscapeForTerminal(text); });
}

nlohmann::ordered_json DeviceJson(const DeviceInfo& device) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const Field& f : DeviceFields()) {
        const std::string text = f.text(device);
        switch (JsonKindOf(f.name)) {
            case JsonKind::Index:
                object[f.name] = device.index;
                break;
            case JsonKind::Number:
                object[f.name] = NumberOrNull(text);
                break;
            case JsonKind::Pair:
                object[f.name] = PairOrNull(text);
                break;
            case JsonKind::Text:
                object[f.name] = text;
                break;
        }
    }
    return object;
}

void WriteDeviceJson(JsonWriter& writer, const DeviceInfo& device) {
    writer.beginObject();
    for (const Field& f : DeviceFields()) {
        writer.key(f.name);
        switch (JsonKindOf(f.name)) {
            case JsonKind::Index:
                writer.number(device.index);
                break;
            case JsonKind::Number:
                if (const std::optional<long long> value = ParseWholeNumber(f.text(device)))
                    writer.number(*value);
                else
                    writer.null();
                break;
            case JsonKind::Pair:
                if (const auto pair = ParsePair(f.text(device))) {
                    writer.beginArray();
                    writer.number(pair->first);
                    writer.number(pair->second);
                    writer.endArray();
                } else {
                    writer.null();
                }
                break;
            case JsonKind::Text:
                writer.string(f.text(device));
                break;
        }
    }
    writer.endObject();
}

std::string FormatDevicesJson(const std::vector<DeviceInfo>& devices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const DeviceInfo& d : devices) list.push_back(DeviceJson(d));
    return JsonDocument(list);
}
