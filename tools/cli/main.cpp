// korvadesk-cli: the core's discovery, echo probe and upgrade client from the command
// line, for operators' scripts and integration tests. See --help.

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "device_output.h"
#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "discovery/local_interfaces.h"
#include "stderr_message_box_service.h"
#include "terminal_text.h"
#include "upgrade/ping_probe.h"
#include "upgrade/upgrade_client.h"

namespace {

// Apart from the result codes 0-4 of the commands themselves (sysexits' EX_USAGE).
constexpr int kExitUsage = 64;
constexpr int kDefaultScanSeconds = 3;
constexpr int kDefaultPingCount = 3;
constexpr auto kPollStep = std::chrono::milliseconds(50);

volatile std::sig_atomic_t g_interrupted = 0;
void onInterrupt(int) {
    g_interrupted = 1;
}

bool isAddress(const std::string& text) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

std::uint32_t hostNumber(const std::string& text) {
    in_addr parsed{};
    ::inet_pton(AF_INET, text.c_str(), &parsed);
    return ntohl(parsed.s_addr);
}

int usageError(const CLI::App& app, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", app.get_name().c_str(),
                 message.c_str());
    return kExitUsage;
}

// Pane lines to stderr (with --verbose), devices into a table of their own.
class CliSink final : public DiscoverySink {
public:
    CliSink(std::shared_ptr<DeviceTable> table, bool verbose)
        : m_table(std::move(table)), m_verbose(verbose) {}

    void appendPaneLine(const std::string& line, bool) override {
        if (!m_verbose) return;
        std::fprintf(stderr, "%s\n", EscapeForTerminal(line).c_str());
    }
    void addDevice(const DeviceInfo& device) override {
        DeviceInfo copy = device;
        m_table->add(copy);
    }

private:
    std::shared_ptr<DeviceTable> m_table;
    bool m_verbose;
};

struct ScanOptions {
    std::vector<std::string> unicast;
    bool broadcast = false;
    std::string interface;
    int seconds = kDefaultScanSeconds;
    std::string format = "table";
    bool verbose = false;
};

int runScan(const ScanOptions& options) {
    ScanSettings settings;
    settings.broadcast = options.broadcast ? 1 : 0;
    settings.unicast = options.broadcast ? 0 : 1;
    if (!options.broadcast) {
        settings.StartIP = options.unicast[0];
        settings.EndIP = options.unicast[1];
    }
    settings.LOCALIP_INTERFACE = options.interface;

    std::vector<std::string> interfaces;
    if (options.broadcast && !options.interface.empty())
        interfaces.push_back(options.interface);
    else
        ListLocalAddresses(interfaces);

    auto table = std::make_shared<DeviceTable>();
    auto sink = std::make_shared<CliSink>(table, options.verbose);
    auto boxes = std::make_shared<StderrMessageBoxService>();

    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt;
    ::sigaction(SIGINT, &interrupt, nullptr);
    ::sigaction(SIGTERM, &interrupt, nullptr);

    DiscoveryEngine engine;
    if (!engine.start(settings, interfaces, sink, boxes)) return 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    while (std::chrono::steady_clock::now() < deadline && engine.running() && !g_interrupted)
        std::this_thread::sleep_for(kPollStep);
    engine.stop();

    const auto devices = table->snapshot();
    std::string out;
    if (options.format == "csv")
        out = FormatDevicesCsv(devices, ::isatty(STDOUT_FILENO) == 1);
    else if (options.format == "json")
        out = FormatDevicesJson(devices);
    else
        out = FormatDevicesTable(devices);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return engine.lastResult().value_or(0) < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Korvadesk on the command line: find devices, probe one with ICMP echo, hand one its "
        "upgrade configuration.",
        "korvadesk-cli"};
    app.require_subcommand(1);

    ScanOptions scanOptions;
    CLI::App* scan = app.add_subcommand(
        "scan", "Discover devices (\"GETALL\" to port 14901) and print what answered");
    auto* unicast = scan->add_option("--unicast", scanOptions.unicast,
                                     "Ask every address from START to END (inclusive)")
                        ->expected(2)
                        ->type_name("START END");
    auto* broadcast = scan->add_flag("--broadcast", scanOptions.broadcast,
                                     "Ask the broadcast address from each local address");
    unicast->excludes(broadcast);
    scan->add_option("--interface", scanOptions.interface,
                     "Local address to send from (required with --unicast; with --broadcast "
                     "only this one instead of every local address)")
        ->type_name("ADDR");
    scan->add_option("--seconds", scanOptions.seconds, "How long to listen (default 3)")
        ->check(CLI::Range(1, 86400))
        ->type_name("N");
    scan->add_option("--format", scanOptions.format,
                     "table (default), csv or json; csv written to a terminal shows control "
                     "characters of device texts as \\xNN")
        ->check(CLI::IsMember({"table", "csv", "json"}));
    scan->add_flag("--verbose,-v", scanOptions.verbose,
                   "Also write the discovery message lines to standard error");

    std::string pingTarget;
    int pingCount = kDefaultPingCount;
    CLI::App* ping = app.add_subcommand(
        "ping", "ICMP echo probe with its commentary; exit 0 when reachable, 1 when not");
    ping->add_option("ADDR", pingTarget, "Device address or host name")->required();
    ping->add_option("--count", pingCount, "Number of echo requests (default 3)")
        ->check(CLI::Range(0, 10000))
        ->type_name("N");

    std::string sendAddress, sendFile;
    CLI::App* sendConfig = app.add_subcommand(
        "send-config",
        "Send \"UPDVER\" and an upgrade configuration file to a device's port 14901; exit 0 "
        "when delivered, 3 when there was no connection, 4 when the delivery failed");
    sendConfig->add_option("ADDR", sendAddress, "Device IPv4 address")->required();
    sendConfig->add_option("FILE", sendFile, "Upgrade configuration file")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    StderrMessageBoxService boxes;
    if (*scan) {
        const bool isUnicast = !scanOptions.unicast.empty();
        if (isUnicast == scanOptions.broadcast)
            return usageError(app, "scan needs exactly one of --unicast START END or --broadcast");
        if (isUnicast) {
            for (const auto& address : scanOptions.unicast)
                if (!isAddress(address)) return usageError(app, "not an IPv4 address: " + address);
            if (hostNumber(scanOptions.unicast[0]) > hostNumber(scanOptions.unicast[1]))
                return usageError(app, "START must not lie above END");
            if (scanOptions.interface.empty())
                return usageError(app, "--unicast needs --interface ADDR");
        }
        if (!scanOptions.interface.empty() && !isAddress(scanOptions.interface))
            return usageError(app, "not an IPv4 address: " + scanOptions.interface);
        return runScan(scanOptions);
    }
    if (*ping) {
        PingProbe probe("", boxes, stdout);
        probe.keepOutput = 1;
        probe.Ping(pingTarget, pingCount);
        std::fflush(stdout);
        return probe.IsReachable() ? 0 : 1;
    }
    if (*sendConfig) {
        if (!isAddress(sendAddress)) return usageError(app, "not an IPv4 address: " + sendAddress);
        UpgradeClient client(boxes, stdout);
        client.keepOutput = 1;
        client.Run(sendFile, "2", sendAddress);
        const int code = client.GetResult();
        std::fflush(stdout);
        if (code == kUpgradeDelivered) return 0;
        return code == kUpgradeNoConnection ? kUpgradeNoConnection : kUpgradeDeliveryFailed;
    }
    return kExitUsage;
}
