#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "inventory/fleet_store.h"
#include "scan_cli_options.h"

// --no-record of a subcommand that records.
void AddNoRecordOption(CLI::App& command, bool& noRecord);

// The file chosen by --database / KORVADESK_DATABASE; empty for the default one.
const std::string& ChosenDatabase();

StoreTime StoreNow();

// A run's start as the command line makes it: now, the local user and host.
RunStart CliRunStart(RunKind kind);

// The scan settings of a discovery as "key=value" words.
std::string ScanSettingsWords(const ScanStart& start, double seconds);
