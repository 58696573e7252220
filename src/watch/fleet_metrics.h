#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "inventory/product_type_versions.h"
#include "inventory/store_queue.h"
#include "watch/fleet_watch.h"

// The scan counters of a watch beside its devices.
struct ScanTotals {
    std::uint64_t rounds = 0;        // rounds ended
    std::uint64_t requests = 0;      // requests sent, every round
    double lastDurationSeconds = 0;  // the last ended round's
};

// One moment on both clocks: the watch keeps steady times, the metrics show wall times.
struct WallClockAnchor {
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;

    static WallClockAnchor Now() {
        return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
    }
    std::chrono::system_clock::time_point wallOf(std::chrono::steady_clock::time_point t) const {
        return wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(t - steady);
    }
};

// What the per-device times and versions are read against; each part optional.
struct FleetMetricsContext {
    std::optional<WallClockAnchor> clock;           // korvadesk_device_last_seen_timestamp_seconds
    const ProductTypeVersions* versions = nullptr;  // korvadesk_device_outdated
    // korvadesk_store_up, korvadesk_store_queue_length, korvadesk_store_queue_dropped_total
    std::optional<StoreQueueStatus> store;
};

// The watch in the Prometheus text format (version 0.0.4): per device korvadesk_device_up
// (1 online, 0 offline or missing) and, while it is online, korvadesk_device_uptime_seconds;
// with a clock, the time of its last reply (korvadesk_device_last_seen_timestamp_seconds,
// devices that answered once); with the product types, korvadesk_device_outdated (1 when
// its version differs from its product type's SwVer; none when the type has no section);
// all labelled mac, ip, model, product_type, software_version. korvadesk_devices by state;
// the scan's duration, rounds and requests.
std::string RenderFleetMetrics(const FleetWatch& watch, const ScanTotals& totals,
                               const FleetMetricsContext& context = {});

inline constexpr char kPrometheusContentType[] = "text/plain; version=0.0.4; charset=utf-8";
