// history: what the fleet database holds of one device (or of every one), oldest first:
// its changes, its presence and the runs that reached it.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli_command.h"
#include "fleet_recording.h"
#include "inventory/run_origin.h"
#include "inventory/store_time_text.h"
#include "output/cli_output.h"
#include "output/table_writer.h"
#include "output/terminal_text.h"

namespace {

// Merges three kinds of stored records into one timeline and prints it as a table or as a JSON
// array. The run method turns the options into a start time and a list of device keys,
// AddDeviceEvents appends the events of one key at a time, and one sort at the end orders them
// across devices and kinds. Each event carries both its table cells and its finished JSON object,
// so sorting does not depend on the output format.
constexpr int kExitUnknownDevice = 3;

// The time is the sort key. The text is used by the table alone and the json by the JSON output
// alone, so a new detail has to be put into both to show up in both.
struct Event {
    StoreTime time = 0;
    std::string kind;  // "change", "presence", "run"
    std::string device;
    std::string text;  // the table's last column
    std::string site;
    nlohmann::ordered_json json;
};

// Appends to events without clearing it, so calls for several keys add up. An empty kind selects
// all three blocks. They run in the fixed order change, presence, run, which is also the order of
// events of one device with equal times.
void AddDeviceEvents(const FleetStore& store, const std::string& key, StoreTime since,
                     const std::string& kind, std::vector<Event>& events) {
    if (kind.empty() || kind == "change")
        for (const StoredChange& c : store.changes(key, since)) {
            nlohmann::ordered_json j = nlohmann::ordered_json::object();
            j["time"] = FormatStoreTime(c.time);
            j["kind"] = "change";
            j["device"] = key;
            j["field"] = c.field;
            j["old"] = c.oldValue;
            j["new"] = c.newValue;
            j["site"] = c.site;
            events.push_back({c.time, "change", key,
                              c.field + " " + c.oldValue + " -> " + c.newValue, c.site, std::move(j)});
        }
    // A presence span is filed under its start. One from 08:00 to 17:00 is therefore listed before
    // a change at 09:00, although it ends later.
    if (kind.empty() || kind == "presence")
        for (const PresenceSpan& p : store.presence(key, since)) {
            nlohmann::ordered_json j = nlohmann::ordered_json::object();
            j["time"] = FormatStoreTime(p.from);
            j["kind"] = "presence";
            j["device"] = key;
            j["from"] = FormatStoreTime(p.from);
            j["to"] = FormatStoreTime(p.to);
            j["site"] = p.site;
            events.push_back(
                {p.from, "presence", key, "present until " + FormatStoreTime(p.to), p.site,
                 std::move(j)});
        }
    if (kind.empty() || kind == "run")
        for (const StoredRun& listed : store.runs(key, since)) {
            // The listed run is read again by its id to get at its targets, which hold this
            // device's own status, verdict and line. The result can be empty, and then the run is
            // still listed, without those details.
            const std::optional<StoredRun> run = store.run(listed.id);
            // Points into run->targets, so it is valid only while run lives, that is within this
            // pass of the loop. It stays null when no target has this key; should several have it,
            // the last one counts.
            const RunTarget* mine = nullptr;
            if (run)
                for (const RunTarget& t : run->targets)
                    if (t.key == key) mine = &t;
            nlohmann::ordered_json j = nlohmann::ordered_json::object();
            j["time"] = FormatStoreTime(listed.started.start);
            j["kind"] = "run";
            j["device"] = key;
            j["run"] = listed.id;
            j["run_kind"] = RunKindName(listed.started.kind);
            // The explicit JSON type gives both branches a common type, so that a missing target
            // can become null.
            j["status"] = mine ? nlohmann::ordered_json(mine->status) : nullptr;
            // An empty verdict is written as null too, the same as a missing target.
            j["verdict"] = mine && !mine->verdict.empty() ? nlohmann::ordered_json(mine->verdict)
                                                          : nullptr;
            j["line"] = mine ? nlohmann::ordered_json(mine->line) : nullptr;
            j["site"] = listed.site;
            std::string text = "#" + std::to_string(listed.id) + " " +
                               RunKindName(listed.started.kind);
            // Run 12 with status "ok" and no verdict reads "#12", the kind's name, then "ok"; a
            // verdict would follow after one more space.
            if (mine) text += " " + mine->status + (mine->verdict.empty() ? "" : " " + mine->verdict);
            events.push_back({listed.started.start, "run", key, text, listed.site, std::move(j)});
        }
}

class HistoryCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* history = app.add_subcommand(
            "history",
            "A device's changes, presence and runs from the fleet database, oldest first (every "
            "device's without MAC|ADDRESS). Exit 0, 1 the database cannot be opened, 3 no such "
            "device, 64 bad arguments");
        history->add_option("DEVICE", m_device, "The device's MAC, or its last address")
            ->type_name("MAC|ADDRESS");
        history
            ->add_option("--since", m_since,
                         "Only what happened from TIME on: ISO 8601 (2027-01-04T05:00:00Z, "
                         "2027-01-04T07:00:00+02:00, 2027-01-04) or back from now (7d, 24h, "
                         "30m, 90s)")
            ->type_name("TIME");
        history->add_option("--kind", m_kind, "change, run or presence only")
            ->check(CLI::IsMember({"change", "run", "presence"}));
        AddSiteScopeOptions(*history);
        history->add_option("--format", m_format, "table (default) or json")
            ->check(CLI::IsMember({"table", kFormatJson}));
        return history;
    }

    // The time is parsed before the store is opened, so a mistyped --since is a usage error even
    // when the database cannot be reached.
    int run(const CLI::App& app) override {
        StoreTime since = 0;
        if (!m_since.empty()) {
            // The current time is passed in because a value such as 7d counts back from it.
            const std::optional<StoreTime> parsed = ParseSinceTime(m_since, StoreClockNow());
            if (!parsed) return UsageError(app, "not a time: " + m_since);
            since = *parsed;
        }
        const std::shared_ptr<FleetStore> store = OpenCliStore(false);
        if (!store) return 1;
        std::vector<std::string> keys;
        if (!m_device.empty()) {
            // The argument may be a MAC or an address, but the events are read by key, so
            // everything after this uses the key of the device found.
            const std::optional<StoredDevice> device = store->device(m_device);
            if (!device) {
                std::fprintf(stderr, "korvadesk-cli: no device %s in the fleet database\n",
                             EscapeForTerminal(m_device).c_str());
                return kExitUnknownDevice;
            }
            keys.push_back(device->key);
        } else {
            for (const StoredDevice& d : store->devices(DeviceFilter{})) keys.push_back(d.key);
            // One MAC at two sites is one key: its events are read once, for both.
            std::sort(keys.begin(), keys.end());
            // unique drops only neighbouring duplicates, which is why the sort comes first: B, A,
            // B becomes A, B, B and then A, B.
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        }
        std::vector<Event> events;
        for (const std::string& key : keys) AddDeviceEvents(*store, key, since, m_kind, events);
        // The sort has to be stable: events with the same time keep the order in which they were
        // appended, by key and then by kind, so output does not shuffle between runs.
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& a, const Event& b) { return a.time < b.time; });
        if (m_format == kFormatJson) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            // Moving empties the events' json, which is fine because the command returns right
            // after. With no events the list is an empty array and the exit code is still 0.
            for (Event& e : events) list.push_back(std::move(e.json));
            WriteStandardOutput(JsonDocument(list));
            return 0;
        }
        // The first row is the header, so an empty history prints the header alone. Escaping for
        // the terminal happens here and not in AddDeviceEvents, which leaves the JSON with the
        // stored values.
        std::vector<std::vector<std::string>> rows{{"time", "kind", "device", "site", "what"}};
        for (const Event& e : events)
            rows.push_back({FormatStoreTime(e.time), e.kind, EscapeForTerminal(e.device),
                            EscapeForTerminal(e.site), EscapeForTerminal(e.text)});
        WriteStandardOutput(FormatAlignedTable(rows));
        return 0;
    }

private:
    std::string m_device;
    std::string m_since;
    // Empty means every kind; the option's check lets only the three names through.
    std::string m_kind;
    std::string m_format = "table";
};

}  // namespace

std::unique_ptr<CliCommand> MakeHistoryCommand() {
    return std::make_unique<HistoryCommand>();
}
