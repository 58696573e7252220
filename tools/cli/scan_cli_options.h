#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "discovery/scan_settings.h"
#include "sweep/sweep_options.h"
#include "sweep_cli_options.h"

inline constexpr double kDefaultScanSeconds = 3;

// The discovery of scan, batch and watch on the command line: --unicast START END (a block
// once CheckDiscoveryTargets has made it START END) or --broadcast, --interface, and the
// sweep's knobs where the subcommand offers them.
struct ScanCliOptions {
    std::vector<std::string> unicast;
    bool broadcast = false;
    std::string interface;
    SweepCliOptions sweep;
};

// What one discovery run starts from.
struct ScanStart {
    ScanSettings settings;
    // The addresses a broadcast is sent from: --interface alone, else every local address;
    // empty for unicast, which sends from LOCALIP_INTERFACE.
    std::vector<std::string> localInterfaces;
    SweepOptions sweep;
};
ScanStart ToScanStart(const ScanCliOptions& options);

// --seconds as scan and batch take it: how long discovery listens after the last request,
// from a millisecond to a day, fractions allowed. `what` opens its help text.
CLI::Option* AddScanSecondsOption(CLI::App& command, double& seconds, const std::string& what);
// The listening window of --seconds.
std::chrono::milliseconds ScanWindow(double seconds);
