#include "fleet_recording.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <sstream>

#include "app/address.h"
#include "inventory/run_origin.h"
#include "verify/upgrade_verdict.h"
#include "discovery/local_interfaces.h"

namespace {

std::string g_database;
int g_keepDays = kDefaultKeepDays;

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
                   "$XDG_STATE_HOME/korvadesk/fleet.db (also KORVADESK_DATABASE)")
        ->type_name("FILE")
        ->envname("KORVADESK_DATABASE")
        ->check([](const std::string& value) {
            return value.empty() ? std::string("an empty file name") : std::string();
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

void AddNoRecordOption(CLI::App& command, bool& noRecord) {
    command.add_flag("--no-record", noRecord,
                     "Record nothing of this run in the fleet database (the file is not opened)");
}

OpenedRecorder OpenCliRecording(bool noRecord, std::vector<StoredDevice>* known) {
    OpenedRecorder opened =
        OpenFleetRecorder(RecordingChoice::From(g_database, noRecord), Warn, known);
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
        OpenFleetStoreForReading(RecordingChoice::From(g_database, false), forWriting);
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

