// watch: discovery in rounds, with the fleet's changes as events, an inventory to hold
// it against and metrics for Prometheus.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/address.h"
#include "cli_command.h"
#include "discovery/local_interfaces.h"
#include "fleet_recording.h"
#include "inventory/run_origin.h"
#include "interrupt.h"
#include "inventory/store_inventory.h"
#include "metrics_http_server.h"
#include "output/cli_output.h"
#include "output/watch_output.h"
#include "scan_cli_options.h"
#include "stderr_message_box_service.h"
#include "watch/watch_session.h"


namespace {

struct WatchOptions {
    ScanCliOptions scan;
    double every = 30;
    unsigned offlineAfter = kDefaultOfflineAfterRounds;
    double forgetAfter = double(kDefaultForgetAfter.count());
    std::string expect;
    std::string format = "table";
    std::string metrics;
    std::string webConfig;
    std::uint64_t rounds = 0;
    bool noRecord = false;
    unsigned discoverEvery = kDefaultDiscoverEvery;
};

// `--expect inventory`: the fleet database's devices rather than a file.
constexpr char kExpectInventory[] = "inventory";

// The watch's fleet database, opened once: its devices seed the watch and --expect
// inventory, its recorder takes the rounds. A file that is refused leaves both empty and
// the watch goes on without recording, said once on standard error.
struct WatchStore {
    bool opened = false;
    std::vector<StoredDevice> known;
    std::shared_ptr<FleetRecorder> recorder;
    std::shared_ptr<QueuedFleetStore> queue;  // a PostgreSQL database's writes wait here
};

WatchStore OpenWatchStore(bool noRecord) {
    WatchStore watch;
    OpenedRecorder opened = OpenCliRecording(noRecord, &watch.known, true);
    watch.opened = opened.opened;
    watch.recorder = std::move(opened.recorder);
    watch.queue = std::move(opened.queue);
    return watch;
}

std::string WatchSettingsWords(const ScanStart& start, const WatchOptions& options) {
    char text[160];
    std::snprintf(text, sizeof text, " every=%g offline_after=%u forget_after=%g", options.every,
                  options.offlineAfter, options.forgetAfter);
    std::string words = ScanSettingsWords(start, 0) + text;
    if (!options.expect.empty()) words += " expect=" + options.expect;
    if (options.rounds != 0) words += " rounds=" + std::to_string(options.rounds);
    return words;
}

class WatchCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* watch = app.add_subcommand(
            "watch",
            "Discover devices in rounds and report what changes: appeared, changed, offline, "
            "back, and with --expect missing and unexpected devices; metrics for Prometheus");
        auto* unicast =
            watch
                ->add_option("--unicast", m_options.scan.unicast,
                             "Ask every address from START to END (inclusive), or of a CIDR "
                             "block (10.0.0.0/24: its hosts)")
                ->expected(1, 2)
                ->type_name("START END|CIDR");
        auto* broadcast = watch->add_flag("--broadcast", m_options.scan.broadcast,
                                          "Ask the broadcast address from each local address");
        unicast->excludes(broadcast);
        watch
            ->add_option("--interface", m_options.scan.interface,
                         "Local address to send from (required with --unicast; with "
                         "--broadcast only this one instead of every local address)")
            ->type_name("LOCAL");
        watch
            ->add_option("--every", m_options.every,
                         "Seconds from one round to the next (default 30; fractions allowed)")
            ->check(CLI::Range(0.05, 86400.0))
            ->type_name("SECONDS");
        watch
            ->add_option("--offline-after", m_options.offlineAfter,
                         "Rounds without a reply after which a device is offline (default 3)")
            ->check(CLI::Range(1u, 1000u))
            ->type_name("ROUNDS");
        watch
            ->add_option("--forget-after", m_options.forgetAfter,
                         "Seconds after which an offline device leaves the table and the "
                         "metrics (default 86400)")
            ->check(CLI::Range(1.0, 31536000.0))
            ->type_name("SECONDS");
        watch
            ->add_option("--expect", m_options.expect,
                         "The devices that should answer: a device list in CSV (Export List, "
                         "or scan --format csv), keyed by its mac_address column; or "
                         "`inventory`: every device of the fleet database")
            ->type_name("FILE|inventory");
        AddNoRecordOption(*watch, m_options.noRecord);
        watch
            ->add_option("--format", m_options.format,
                         "table (default: a table that updates on a terminal, a line per event "
                         "otherwise), jsonl (one JSON object per event) or json (with --rounds: "
                         "the devices as one document at the end)")
            ->check(CLI::IsMember({"table", "jsonl", "json"}));
        watch
            ->add_option("--metrics", m_options.metrics,
                         "Serve /metrics in the Prometheus text format on ADDR, port PORT "
                         "(default " +
                             std::to_string(kDefaultMetricsPort) + ")")
            ->type_name("ADDR[:PORT]");
        watch
            ->add_option("--web-config", m_options.webConfig,
                         "TLS and basic authentication for --metrics, in the Prometheus "
                         "exporters' web configuration format (tls_server_config: cert_file, "
                         "key_file; basic_auth_users: user -> bcrypt hash)")
            ->type_name("FILE");
        watch->add_option("--rounds", m_options.rounds, "End after N rounds (default: never)")
            ->check(CLI::Range(std::uint64_t(1), std::uint64_t(1) << 40))
            ->type_name("N");
        watch
            ->add_option("--discover-every", m_options.discoverEvery,
                         "With --unicast: sweep the whole range for new devices every N rounds "
                         "(default " +
                             std::to_string(kDefaultDiscoverEvery) +
                             ", and always the first); the rounds between ask only the devices "
                             "already known. With --broadcast every round is one broadcast and "
                             "finds new devices, so N changes nothing")
            ->check(CLI::Range(1u, 1000000u))
            ->type_name("N");
        AddSweepCliOptions(*watch, m_options.scan.sweep);
        return watch;
    }

    int run(const CLI::App& app) override {
        // First: a stop request during the set-up still ends the watch cleanly.
        InstallInterruptHandler();
        // A CIDR block becomes START END here, read as scan reads it.
        ScanCliOptions& scan = m_options.scan;
        if (const int refused = CheckDiscoveryTargets(app, "watch", scan.unicast, scan.broadcast,
                                                      scan.interface, "LOCAL"))
            return refused;

        // One document at the end: a watch without an end would never print it.
        if (m_options.format == kFormatJson && m_options.rounds == 0)
            return UsageError(app, "--format json needs --rounds N");

        std::optional<MetricsAddress> metricsAddress;
        if (!m_options.metrics.empty()) {
            metricsAddress = ParseMetricsAddress(m_options.metrics);
            if (!metricsAddress)
                return UsageError(app, "--metrics takes ADDR or ADDR:PORT (127.0.0.1:" +
                                           std::to_string(kDefaultMetricsPort) +
                                           "): " + m_options.metrics);
        }
        if (!m_options.webConfig.empty() && !metricsAddress)
            return UsageError(app, "--web-config needs --metrics");
        std::optional<MetricsWebConfig> webConfig;
        if (!m_options.webConfig.empty()) {
            std::string error;
            webConfig = ReadMetricsWebConfig(m_options.webConfig, &error);
            if (!webConfig) {
                std::fprintf(stderr, "korvadesk-cli: %s\n", error.c_str());
                return 1;
            }
        }
        // The metrics name every device with its MAC, address and software version.
        if (metricsAddress && !IsLoopbackMetricsAddress(*metricsAddress) &&
            (!webConfig || !webConfig->tls || webConfig->users.empty()))
            std::fprintf(stderr,
                         "korvadesk-cli: warning: the metrics on %s:%u (the device inventory) "
                         "can be read by anyone who reaches this address: give --web-config "
                         "with tls_server_config and basic_auth_users\n",
                         metricsAddress->address.c_str(), unsigned(metricsAddress->port));

        WatchSessionOptions options;
        WatchStore store =
            OpenWatchStore(m_options.noRecord);
        if (m_options.expect == kExpectInventory) {
            if (!store.opened) {
                std::fprintf(stderr,
                             "korvadesk-cli: --expect inventory needs the fleet database\n");
                return 1;
            }
            options.inventory = InventoryFromStore(store.known);
        } else if (!m_options.expect.empty()) {
            std::string error;
            options.inventory = DeviceInventory::ReadFile(m_options.expect, &error);
            if (!options.inventory) {
                std::fprintf(stderr, "korvadesk-cli: %s\n", error.c_str());
                return 1;
            }
        }
        ScanStart start = ToScanStart(scan);
        options.known = std::move(store.known);
        options.recorder = store.recorder;
        if (store.queue) options.storeStatus = [queue = store.queue] { return queue->status(); };
        options.run = LocalRunStart(RunKind::Watch);
        options.run->scanSettings = WatchSettingsWords(start, m_options);
        options.productTypes = ProfileFile::SetupIni();
        options.settings = std::move(start.settings);
        options.localInterfaces = std::move(start.localInterfaces);
        options.sweep = std::move(start.sweep);
        options.every = std::chrono::milliseconds(std::llround(m_options.every * 1000));
        options.watch.offlineAfterRounds = m_options.offlineAfter;
        options.watch.forgetAfter = std::chrono::seconds(std::llround(m_options.forgetAfter));
        options.rounds = m_options.rounds;
        options.discoverEvery = m_options.discoverEvery;

        WatchSession session(std::move(options));
        std::unique_ptr<MetricsHttpServer> server;
        if (metricsAddress) {
            server = std::make_unique<MetricsHttpServer>([&session] { return session.metrics(); });
            std::string error;
            if (!server->start(*metricsAddress, webConfig ? &*webConfig : nullptr, &error)) {
                std::fprintf(stderr, "korvadesk-cli: %s\n", error.c_str());
                return 1;
            }
        }

        std::unique_ptr<WatchOutput> output;
        if (m_options.format == kFormatJson)
            output = std::make_unique<QuietWatchOutput>();
        else if (m_options.format == kFormatJsonLines)
            output = std::make_unique<JsonLinesWatchOutput>(stdout);
        else if (::isatty(STDOUT_FILENO) == 1)
            output = std::make_unique<TerminalTableWatchOutput>(
                stdout, STDOUT_FILENO,
                std::chrono::milliseconds(std::llround(m_options.every * 1000)));
        else
            output = std::make_unique<TextLinesWatchOutput>(stdout);

        auto boxes = std::make_shared<StderrMessageBoxService>();
        const int result = session.run(*output, boxes, [] { return InterruptCount() != 0; });
        if (result == 0 && m_options.format == kFormatJson)
            WriteStandardOutput(WatchDevicesJson(session.watch()));
        return result;
    }

private:
    WatchOptions m_options;
};

}  // namespace

std::unique_ptr<CliCommand> MakeWatchCommand() {
    return std::make_unique<WatchCommand>();
}
