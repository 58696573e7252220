#include "fleet_recording.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <sstream>

#include "app/address.h"
#include "inventory/pg_connection.h"
#include "inventory/run_origin.h"
#include "verify/upgrade_verdict.h"
#include "discovery/local_interfaces.h"

namespace {

std::string g_database;
int g_keepDays = kDefaultKeepDays;
std::string g_site;                     // --site of the command; empty: the host's name
bool g_recordingCommand = false;        // the command records: its reads keep to its site
std::optional<std::string> g_readSite;  // --site of a command that reads

RecordingChoice CliChoice(bool noRecord) {
    RecordingChoice choice = RecordingChoice::From(g_database, noRecord);
    choice.site = g_site;
    if (g_recordingCommand) choice.readSite = g_site.empty() ? DefaultSiteName() : g_site;
    else choice.readSite = g_readSite;
    // inventory --import and --forget write as the site they are given, else the host's.
    if (!g_recordingCommand && g_readSite && choice.site.empty()) choice.site = *g_readSite;
    return choice;
}

std::string CheckSiteName(const std::string& value) {
    if (value.empty()) return "an empty site name";
    for (const unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return "a site name with a control character";
    return {};
}

void Warn(const std::string& line) {
    std::fprintf(stderr, "korvadesk-cli: %s\n", line.c_str());
    std::fflush(stderr);
}

// The host addresses of the subnet of one local address; a /31 or /32 as it stands.
DiscoveryCoverage::Range SubnetHosts(std::uint32_t local, std::uint32_t mask) {
    const std::uint32_t network = local & mask;
    const std::uint32_t broadcast = network | ~mask;
    if (mask >= 0xFFFFFFFEu) return {network, broadcast};
    return {network + 1, broadcast - 1};
}

}  // namespace

void DatabaseOption::add(CLI::App& app) {
    app.add_option("--database", m_file,
                   "Keep the fleet's memory in this file instead of "
                   "$XDG_STATE_HOME/korvadesk/fleet.db, or in a PostgreSQL database "
                   "(postgresql://USER@HOST:PORT/DB?sslmode=verify-full or service=NAME; the "
                   "password from ~/.pgpass, PGPASSFILE or the service file) (also KORVADESK_DATABASE)")
        ->type_name("FILE|URI")
        ->envname("KORVADESK_DATABASE")
        ->check([](const std::string& value) {
            if (value.empty()) return std::string("an empty file name");
            // Never on a command line or in the environment, where others read it.
            if (IsPostgresLocation(value) && ConninfoCarriesPassword(value))
                return std::string("the connection string carries a password; give it in ~/.pgpass, "
                                   "PGPASSFILE or a service file instead");
            return std::string();
        });
    app.add_option("--keep-days", m_keepDays,
                   "Keep the fleet's changes, presence and runs this many days (default 400)")
        ->type_name("N")
        ->check(CLI::Range(1, 36500));
}

void DatabaseOption::apply() const {
    g_database = m_file;
    g_keepDays = m_keepDays;
}

const std::string& CliDatabaseOption() {
    return g_database;
}

void AddNoRecordOption(CLI::App& command, bool& noRecord) {
    command.add_flag("--no-record", noRecord,
                     "Record nothing of this run in the fleet database (it is still read where the run "
                     "needs what it knows: batch --outdated, a target MAC that discovery did not "
                     "see, --expect inventory, the watch's start)");
    command.add_option("--site", g_site, "The site this run records as (default: the host's name)")
        ->type_name("NAME")
        ->check(CheckSiteName);
    command.preparse_callback([](std::size_t) { g_recordingCommand = true; });
}

void AddSiteScopeOptions(CLI::App& command) {
    auto* site = command.add_option("--site", g_readSite, "Only this site's devices, changes and runs")
                     ->type_name("NAME")
                     ->check(CheckSiteName);
    command.add_flag_callback("--all-sites", [] { g_readSite.reset(); },
                              "Every site's devices, changes and runs (the default)")
        ->excludes(site);
}

OpenedRecorder OpenCliRecording(bool noRecord, std::vector<StoredDevice>* known, bool queueOutages) {
    RecordingChoice choice = CliChoice(noRecord);
    choice.queueOutages = queueOutages;
    OpenedRecorder opened = OpenFleetRecorder(choice, Warn, known);
    if (!opened.message.empty()) Warn(opened.message);
    // What is older than the retention goes with every run that records.
    if (opened.recorder) opened.recorder->prune(StoreClockNow(), g_keepDays);
    return opened;
}

std::shared_ptr<FleetRecorder> OpenCliRecorder(bool noRecord) {
    return OpenCliRecording(noRecord, nullptr).recorder;
}

std::shared_ptr<FleetStore> OpenCliStore(bool forWriting) {
    FleetStore::Opened opened =
        OpenFleetStoreForReading(CliChoice(false), forWriting);
    if (!opened.message.empty()) Warn(opened.message);
    return std::move(opened.store);
}

std::string ScanSettingsWords(const ScanStart& start, double seconds) {
    std::ostringstream words;
    if (start.settings.broadcast) {
        words << "mode=broadcast";
        for (const std::string& local : start.localInterfaces) words << " from=" << local;
    } else {
        words << "mode=unicast start=" << start.settings.StartIP
              << " end=" << start.settings.EndIP
              << " interface=" << start.settings.LOCALIP_INTERFACE;
    }
    words << " seconds=" << seconds;
    return words.str();
}

DiscoveryCoverage CoverageOf(const ScanStart& start) {
    DiscoveryCoverage coverage;
    if (!start.settings.broadcast) {
        const std::uint32_t first = AddressToNumber(start.settings.StartIP);
        const std::uint32_t last = AddressToNumber(start.settings.EndIP);
        if (first <= last) coverage.ranges.push_back({first, last});
        return coverage;
    }
    for (const std::string& local : start.localInterfaces) {
        // Without its netmask a subnet is not guessed: the devices there stay as they are.
        if (const std::optional<std::uint32_t> mask = LocalNetmask(local))
            coverage.ranges.push_back(SubnetHosts(AddressToNumber(local), *mask));
    }
    return coverage;
}

Sighting SightingOf(const ScanStart& start, const std::vector<DeviceInfo>& devices) {
    Sighting sighting;
    sighting.time = StoreClockNow();
    sighting.replies = devices;
    sighting.coverage = CoverageOf(start);
    sighting.markSilentOffline = true;
    return sighting;
}

