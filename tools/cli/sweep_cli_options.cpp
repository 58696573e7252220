#include "sweep_cli_options.h"

#include <algorithm>
#include <string>

#include "probe/arp_helper_protocol.h"

void AddSweepCliOptions(CLI::App& command, SweepCliOptions& options) {
    command
        .add_option("--max-in-flight", options.maxInFlight,
                    "Keep at most N unicast requests in flight (only lowers the bound of half "
                    "the host's neighbour table; stands in for a smaller table)")
        ->check(CLI::Range(std::size_t(1), kMaxSweepInFlight))
        ->type_name("N");
    command
        .add_option("--arp-rate", options.arpRate,
                    "ARP requests a second when the on-link part of a --unicast range is asked "
                    "first through korvadesk-probe (default " +
                        std::to_string(kDefaultArpRate) + ", at most " +
                        std::to_string(kMaxArpRate) + "; -1: no ARP phase)")
        ->check(CLI::Range(-1, kMaxArpRate))
        ->type_name("N");
}

SweepOptions ToSweepOptions(const SweepCliOptions& options) {
    SweepOptions sweep;
    if (options.maxInFlight != 0)
        sweep.inFlightLimit = std::min(options.maxInFlight, DefaultSweepInFlightLimit());
    sweep.arpRate = options.arpRate;
    return sweep;
}

bool NothingWasAsked(const ScanProgress& progress) {
    return progress.requests_sent == 0 && progress.arp_silent == 0;
}
