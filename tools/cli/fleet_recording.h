#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discovery/device_info.h"
#include "inventory/fleet_recorder.h"
#include "inventory/fleet_store.h"
#include "inventory/recording_choice.h"
#include "scan_cli_options.h"
#include "verify/verdict_record.h"  // AddVerdict, RecordVerifiedVersion of --verify

// The fleet database of a run: --database FILE (or KORVADESK_DATABASE) names another file
// than the default one, or a PostgreSQL database (a libpq URI or service=NAME, the password
// only from libpq's own files); --no-record on the commands that record keeps it untouched.
class DatabaseOption {
public:
    void add(CLI::App& app);
    // Makes the choice the database of the run (before any subcommand runs).
    void apply() const;

private:
    std::string m_file;
    int m_keepDays = kDefaultKeepDays;
};

// The --database value of this run (empty: KORVADESK_DATABASE, else the default file).
const std::string& CliDatabaseOption();

// --no-record and --site NAME of a subcommand that records. Its reads of the store
// (--expect inventory, --outdated) keep to its site.
void AddNoRecordOption(CLI::App& command, bool& noRecord);
// --site NAME and --all-sites of a subcommand that reads the store (inventory, history,
// runs): one site's rows, or every site's (the default).
void AddSiteScopeOptions(CLI::App& command);

// The recorder of a command that writes: one that records nothing with --no-record, or when
// the file is refused (its message once on standard error, and the command goes on).
std::shared_ptr<FleetRecorder> OpenCliRecorder(bool noRecord);
// The same with what the watcher needs as well: whether a file was opened, and its devices
// in known (see OpenFleetRecorder).
// queueOutages (the watcher's): writes to a PostgreSQL server wait in a queue on disk
// while it is away.
OpenedRecorder OpenCliRecording(bool noRecord, std::vector<StoredDevice>* known, bool queueOutages = false);

// The store for the commands that read it or (forWriting) edit it; null after a message on
// standard error (a file that is refused, or one of a newer version to be edited).
std::shared_ptr<FleetStore> OpenCliStore(bool forWriting);

// The scan settings of a discovery as "key=value" words.
std::string ScanSettingsWords(const ScanStart& start, double seconds);

// The part of the fleet a discovery covers: the unicast range, or the subnet of each
// address a broadcast left from (its netmask from the interface).
DiscoveryCoverage CoverageOf(const ScanStart& start);

// One discovery as the store takes it.
Sighting SightingOf(const ScanStart& start, const std::vector<DeviceInfo>& devices);
