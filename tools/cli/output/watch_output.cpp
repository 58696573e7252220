#include "output/watch_output.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/address.h"
#include "app/whole_number.h"
#include "output/cli_output.h"
#include "output/table_writer.h"
#include "discovery/up_time.h"
#include "output/terminal_text.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr auto kRedrawGap = std::chrono::milliseconds(200);
constexpr std::size_t kRecentEvents = 8;

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    const std::time_t seconds =
        std::time_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    const int millis =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", millis);
    return text;
}

Json UpTime(const std::string& text) {
    const auto value = ParseWholeNumber(text);
    return value ? Json(*value) : Json(nullptr);
}

void DeviceFieldsJson(Json& object, const DeviceInfo& d) {
    object["mac_address"] = FieldText(d.mac_address);
    object["ip_address"] = FieldText(d.ip_address);
    object["model"] = FieldText(d.model);
    object["product_type"] = FieldText(d.product_type);
    object["sw_version"] = FieldText(d.sw_version);
    object["serial_number"] = FieldText(d.serial_number);
    object["up_time"] = UpTime(FieldText(d.up_time));
}

std::string Safe(std::string_view text) {
    return EscapeForTerminal(std::string(text));
}

std::uint32_t AddressOrder(const DeviceInfo& d) {
    return AddressToNumber(FieldText(d.ip_address));
}

std::string ClockTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

std::string WatchEventJson(const FleetEvent& event, std::chrono::system_clock::time_point time) {
    Json object = Json::object();
    object["time"] = IsoTime(time);
    object["event"] = FleetEventName(event.type);
    object["round"] = event.round;
    if (event.type == FleetEventType::Round) {
        const RoundSummary& s = event.summary;
        object["requests"] = s.requests;
        object["replies"] = s.replies;
        object["duration_seconds"] = s.durationSeconds;
        object["online"] = s.online;
        object["offline"] = s.offline;
        object["missing"] = s.missing;
        object["unexpected"] = s.unexpected;
    } else {
        DeviceFieldsJson(object, event.device);
        if (event.expected) object["expected"] = *event.expected;
    }
    switch (event.type) {
        case FleetEventType::Changed: {
            Json changes = Json::array();
            for (const FieldChange& change : event.changes) {
                Json item = Json::object();
                item["field"] = change.field;
                if (change.field == "up_time") {
                    item["old"] = UpTime(change.before);
                    item["new"] = UpTime(change.after);
                } else {
                    item["old"] = change.before;
                    item["new"] = change.after;
                }
                changes.push_back(std::move(item));
            }
            object["changes"] = std::move(changes);
            object["rebooted"] = event.rebooted;
            break;
        }
        case FleetEventType::Offline:
            object["rounds_missed"] = event.roundsMissed;
            object["last_seen_round"] = event.lastSeenRound;
            break;
        case FleetEventType::Back:
        case FleetEventType::Missing:
            object["last_seen_round"] = event.lastSeenRound;
            break;
        default:
            break;
    }
    // Device texts need not be UTF-8: replaced rather than thrown on; ASCII only, so that
    // no control character reaches a terminal or a journal.
    return object.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string WatchEventLine(const FleetEvent& event, std::chrono::system_clock::time_point time) {
    if (event.type == FleetEventType::Round) return {};
    const DeviceInfo& d = event.device;
    std::string line = ClockTime(time) + " " + FleetEventName(event.type) + " " +
                       Safe(FieldView(d.mac_address).empty() ? "-" : FieldView(d.mac_address)) +
                       " " + Safe(FieldView(d.ip_address));
    switch (event.type) {
        case FleetEventType::Changed:
            for (const FieldChange& change : event.changes)
                line +=
                    " " + change.field + " " + Safe(change.before) + " -> " + Safe(change.after);
            if (event.rebooted) line += " (rebooted)";
            break;
        case FleetEventType::Offline:
            line += " after " + std::to_string(event.roundsMissed) + " rounds without a reply";
            break;
        default:
            line += " model " + Safe(FieldView(d.model)) + ", product type " +
                    Safe(FieldView(d.product_type)) + ", software " + Safe(FieldView(d.sw_version));
            break;
    }
    return line;
}

std::vector<WatchTableRow> WatchTableRows(const FleetWatch& watch) {
    std::vector<WatchTableRow> rows;
    for (const auto& [key, watched] : watch.devices()) {
        if (watched.missing())
            rows.push_back({0, "missing", &watched});
        else if (!watched.online)
            rows.push_back({1, "offline", &watched});
        else if (watch.hasInventory() && !watched.expected)
            rows.push_back({2, "unexpected", &watched});
        else
            rows.push_back({3, "online", &watched});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const WatchTableRow& a, const WatchTableRow& b) {
        return a.rank != b.rank ? a.rank < b.rank
                                : AddressOrder(a.watched->device) < AddressOrder(b.watched->device);
    });
    return rows;
}

std::string WatchDevicesJson(const FleetWatch& watch) {
    Json list = Json::array();
    for (const WatchTableRow& row : WatchTableRows(watch)) {
        Json object = Json::object();
        object["state"] = row.state;
        DeviceFieldsJson(object, row.watched->device);
        object["expected"] = watch.hasInventory() ? Json(row.watched->expected) : Json(nullptr);
        object["last_seen_round"] = row.watched->lastSeenRound;
        list.push_back(std::move(object));
    }
    return JsonDocument(list);
}

void JsonLinesWatchOutput::events(const std::vector<FleetEvent>& events, const FleetWatch&) {
    const auto now = std::chrono::system_clock::now();
    for (const FleetEvent& event : events) {
        const std::string line = WatchEventJson(event, now) + "\n";
        std::fwrite(line.data(), 1, line.size(), m_out);
    }
    std::fflush(m_out);
}

void TextLinesWatchOutput::events(const std::vector<FleetEvent>& events, const FleetWatch&) {
    const auto now = std::chrono::system_clock::now();
    for (const FleetEvent& event : events) {
        const std::string line = WatchEventLine(event, now);
        if (line.empty()) continue;
        std::fprintf(m_out, "%s\n", line.c_str());
    }
    std::fflush(m_out);
}

TerminalTableWatchOutput::TerminalTableWatchOutput(std::FILE* out, int fd,
                                                   std::chrono::milliseconds every)
    : m_out(out), m_fd(fd), m_every(every) {}

void TerminalTableWatchOutput::events(const std::vector<FleetEvent>& events,
                                      const FleetWatch& watch) {
    const auto now = std::chrono::system_clock::now();
    bool roundEnded = false;
    for (const FleetEvent& event : events) {
        if (event.type == FleetEventType::Round) {
            roundEnded = true;
            continue;
        }
        m_recent.push_back(WatchEventLine(event, now));
        if (m_recent.size() > kRecentEvents) m_recent.pop_front();
    }
    const auto steadyNow = std::chrono::steady_clock::now();
    if (!roundEnded && steadyNow - m_lastDraw < kRedrawGap) return;
    m_lastDraw = steadyNow;
    draw(watch);
}

void TerminalTableWatchOutput::draw(const FleetWatch& watch) {
    winsize size{};
    const int rows = ::ioctl(m_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 24;

    const RoundSummary counts = watch.counts();
    std::string screen = "\x1b[H\x1b[2J";
    char heading[256];
    std::snprintf(heading, sizeof heading, "Round %llu, every %.3g s: %zu online, %zu offline",
                  static_cast<unsigned long long>(watch.round()), m_every.count() / 1000.0,
                  counts.online, counts.offline);
    screen += heading;
    if (watch.hasInventory())
        screen += ", " + std::to_string(counts.missing) + " missing, " +
                  std::to_string(counts.unexpected) + " unexpected";
    screen += "  (Ctrl-C ends)\n";

    const std::vector<WatchTableRow> table = WatchTableRows(watch);

    const std::vector<std::string> heads = {"State",        "MAC Address", "IP Address", "Model",
                                            "Product Type", "SW Version",  "Up Time",    "Seen"};
    std::vector<std::vector<std::string>> cells{heads};
    const int room = std::max(3, rows - 4 - int(m_recent.size()) - 1);
    const std::size_t shown = std::min<std::size_t>(table.size(), std::size_t(room));
    for (std::size_t i = 0; i < shown; ++i) {
        const DeviceInfo& d = table[i].watched->device;
        const std::string seen = table[i].watched->answered
                                     ? "round " + std::to_string(table[i].watched->lastSeenRound)
                                     : "never";
        cells.push_back({table[i].state, Safe(FieldView(d.mac_address)),
                         Safe(FieldView(d.ip_address)), Safe(FieldView(d.model)),
                         Safe(FieldView(d.product_type)), Safe(FieldView(d.sw_version)),
                         table[i].watched->online ? FormatUpTime(FieldText(d.up_time)) : "", seen});
    }
    screen += FormatAlignedTable(cells);
    if (shown < table.size())
        screen += "... and " + std::to_string(table.size() - shown) + " more\n";
    screen += "\n";
    for (const std::string& recent : m_recent) screen += recent + "\n";
    std::fwrite(screen.data(), 1, screen.size(), m_out);
    std::fflush(m_out);
}
