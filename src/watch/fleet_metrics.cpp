/*
 * Renders a watch as one metrics text: Family writes the HELP and TYPE lines of a metric, then
 * Sample adds one line per value. The device metrics walk the same device map several times and
 * reuse the label text made on the first walk, matched by position. The metrics that need a clock,
 * the product types or the store's status are left out when the context lacks them. Nothing is
 * kept between calls, and the devices must not change during one.
 */
#include "watch/fleet_metrics.h"

#include "app/whole_number.h"
#include "watch/prometheus_text.h"

namespace {

// The format wants these lines once per metric, ahead of its samples. help goes in unescaped, so
// it must hold no line break or backslash.
void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Only the value passes through PrometheusLabelValue; name is written as it is and must be a valid
// label name. first is for the label right after the brace, which takes no comma.
void Label(std::string& out, const char* name, std::string_view value, bool first = false) {
    if (!first) out += ',';
    out += name;
    out += "=\"";
    out += PrometheusLabelValue(value);
    out += '"';
}

// An empty field still gets its label, so every device has the same label set. As address and
// version are labels, a device that moves or is upgraded continues as a new time series.
std::string DeviceLabels(const DeviceInfo& d) {
    std::string labels = "{";
    Label(labels, "mac", FieldView(d.mac_address), true);
    Label(labels, "ip", FieldView(d.ip_address));
    Label(labels, "model", FieldView(d.model));
    Label(labels, "product_type", FieldView(d.product_type));
    Label(labels, "software_version", FieldView(d.sw_version));
    labels += '}';
    return labels;
}

// labels is either empty or complete with its braces: name "x", no labels and value "3" give the
// line "x 3".
void Sample(std::string& out, const char* name, std::string_view labels, const std::string& value) {
    out += name;
    out += labels;
    out += ' ';
    out += value;
    out += '\n';
}

}  // namespace

std::string RenderFleetMetrics(const FleetWatch& watch, const ScanTotals& totals,
                               const FleetMetricsContext& context) {
    const auto& devices = watch.devices();
    std::string out;
    // An estimate to save reallocations, not a limit; the string grows past it when needed.
    out.reserve(512 + devices.size() * 400);

    Family(out, "korvadesk_device_up", "gauge",
           "1 while the device answers discovery, 0 once it is offline or missing.");
    std::vector<std::string> labels;
    labels.reserve(devices.size());
    for (const auto& [key, watched] : devices) {
        // Kept in map order, one entry per device whether online or not, which the walks below
        // rely on.
        labels.push_back(DeviceLabels(watched.device));
        Sample(out, "korvadesk_device_up", labels.back(), watched.online ? "1" : "0");
    }

    Family(out, "korvadesk_device_uptime_seconds", "gauge",
           "The up time an online device reported in its last reply.");
    std::size_t i = 0;
    for (const auto& [key, watched] : devices) {
        // i advances before any continue, or a skipped device would shift the labels of those
        // after it: with the second of three devices offline, the third must still read labels[2].
        const std::string& deviceLabels = labels[i++];
        if (!watched.online) continue;
        const std::optional<long long> seconds =
            ParseWholeNumber(FieldView(watched.device.up_time));
        // An up time that is no whole number gives no sample; a 0 would look like a restart.
        if (!seconds) continue;
        Sample(out, "korvadesk_device_uptime_seconds", deviceLabels, std::to_string(*seconds));
    }

    if (context.clock) {
        Family(out, "korvadesk_device_last_seen_timestamp_seconds", "gauge",
               "When the device last answered discovery, in seconds since the epoch.");
        i = 0;
        for (const auto& [key, watched] : devices) {
            const std::string& deviceLabels = labels[i++];
            // A device known only from the inventory has no time of a last reply to show.
            if (!watched.answered) continue;
            // wallOf moves the steady time by its distance from the anchor: a reply 40 s before
            // the anchor gets the anchor's wall time less 40 s. floor then cuts to the whole
            // second, so 12.9 becomes 12.
            const auto seconds = std::chrono::floor<std::chrono::seconds>(
                context.clock->wallOf(watched.lastSeen).time_since_epoch());
            Sample(out, "korvadesk_device_last_seen_timestamp_seconds", deviceLabels,
                   std::to_string(seconds.count()));
        }
    }

    if (context.versions) {
        Family(out, "korvadesk_device_outdated", "gauge",
               "1 when the device's software version differs from its product type's SwVer "
               "in setup.ini, 0 when it is the same; no sample when the product type has no "
               "section.");
        i = 0;
        for (const auto& [key, watched] : devices) {
            const std::string& deviceLabels = labels[i++];
            const VersionStanding standing = context.versions->standing(watched.device);
            // Without a configured version there is nothing to compare with, and a 0 would claim
            // that the device is up to date.
            if (standing == VersionStanding::Unconfigured) continue;
            Sample(out, "korvadesk_device_outdated", deviceLabels,
                   standing == VersionStanding::Outdated ? "1" : "0");
        }
    }

    // Tallied from the devices as they are now, so it agrees with the samples above. The states
    // overlap: an unexpected device is also online, and a listed one that went silent is both
    // offline and missing, so their sum is not the number of devices.
    const RoundSummary counts = watch.counts();
    Family(out, "korvadesk_devices", "gauge",
           "Devices by state: online, offline (answered once, silent now), missing (listed in "
           "the inventory, not online), unexpected (online, not listed).");
    Sample(out, "korvadesk_devices", "{state=\"online\"}", std::to_string(counts.online));
    Sample(out, "korvadesk_devices", "{state=\"offline\"}", std::to_string(counts.offline));
    Sample(out, "korvadesk_devices", "{state=\"missing\"}", std::to_string(counts.missing));
    Sample(out, "korvadesk_devices", "{state=\"unexpected\"}", std::to_string(counts.unexpected));

    Family(out, "korvadesk_scan_duration_seconds", "gauge",
           "How long the last round took from its first request to its last request or reply.");
    // The scan counters come from the caller's totals, not from the watch.
    Sample(out, "korvadesk_scan_duration_seconds", "",
           PrometheusNumber(totals.lastDurationSeconds));
    Family(out, "korvadesk_scan_rounds_total", "counter", "Discovery rounds ended.");
    Sample(out, "korvadesk_scan_rounds_total", "", std::to_string(totals.rounds));
    Family(out, "korvadesk_scan_requests_total", "counter", "Discovery requests sent.");
    Sample(out, "korvadesk_scan_requests_total", "", std::to_string(totals.requests));

    if (context.store) {
        Family(out, "korvadesk_store_up", "gauge",
               "1 when the last write reached the fleet database, 0 while the writes wait in "
               "the store queue for it.");
        Sample(out, "korvadesk_store_up", "", context.store->up ? "1" : "0");
        Family(out, "korvadesk_store_queue_length", "gauge",
               "Writes waiting in the store queue for the fleet database.");
        Sample(out, "korvadesk_store_queue_length", "", std::to_string(context.store->length));
        Family(out, "korvadesk_store_queue_dropped_total", "counter",
               "Presence rounds the store queue dropped past its bound.");
        Sample(out, "korvadesk_store_queue_dropped_total", "", std::to_string(context.store->dropped));
        // A summary's quantiles, _sum and _count belong to one family, so the two suffixed names
        // below get no HELP or TYPE of their own.
        Family(out, "korvadesk_store_write_seconds", "summary",
               "How long the writes that reached the fleet database at once took (quantiles "
               "over the last 1024).");
        Sample(out, "korvadesk_store_write_seconds", "{quantile=\"0.5\"}",
               PrometheusNumber(context.store->writeMedianSeconds));
        Sample(out, "korvadesk_store_write_seconds", "{quantile=\"0.99\"}",
               PrometheusNumber(context.store->writeP99Seconds));
        Sample(out, "korvadesk_store_write_seconds_sum", "", PrometheusNumber(context.store->writeSecondsSum));
        Sample(out, "korvadesk_store_write_seconds_count", "", std::to_string(context.store->writes));
    }
    return out;
}
