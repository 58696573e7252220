#pragma once

#include <cstdint>
#include <string>

#include "watch/fleet_watch.h"

// The scan counters of a watch beside its devices.
struct ScanTotals {
    std::uint64_t rounds = 0;        // rounds ended
    std::uint64_t requests = 0;      // requests sent, every round
    double lastDurationSeconds = 0;  // the last ended round's
};

// The watch in the Prometheus text format (version 0.0.4): per device korvadesk_device_up
// (1 online, 0 offline or missing) and, while it is online, korvadesk_device_uptime_seconds,
// both labelled mac, ip, model, product_type, software_version; korvadesk_devices by state;
// the scan's duration, rounds and requests.
std::string RenderFleetMetrics(const FleetWatch& watch, const ScanTotals& totals);

inline constexpr char kPrometheusContentType[] = "text/plain; version=0.0.4; charset=utf-8";
