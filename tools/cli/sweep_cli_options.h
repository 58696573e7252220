#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>

#include "discovery/scan_progress.h"
#include "sweep/sweep_options.h"

// The unicast sweep's knobs on the command line: --max-in-flight and --arp-rate.
struct SweepCliOptions {
    std::size_t maxInFlight = 0;  // 0: what the host's table allows
    int arpRate = 0;              // 0: the default rate; -1: no ARP phase
};

void AddSweepCliOptions(CLI::App& command, SweepCliOptions& options);
SweepOptions ToSweepOptions(const SweepCliOptions& options);

// Nothing at all was asked: every send failed (an interface that cannot reach the range,
// say), and no on-link address was left out because it was silent to ARP.
bool NothingWasAsked(const ScanProgress& progress);
