// Small scans beside their peers, in network namespaces of our own joined by a veth pair:
// one address (korvadesk-cli scan to the device's line, the helper beside it, against
// arp-scan's run to its answer), a /24 with 50 stand-in devices (the engine from its start
// to the last device, with a stock table's in-flight bound and with this host's, against
// arp-scan over the /24), and `scan --seconds 0.05` of one loopback device (the command's
// whole run). Every process is started the same way (straight into its namespace). After
// the runs: min / median / max of each row and of the ratios taken within each run.
//
// --stored N first fills the runs' fleet database with N devices elsewhere (10.9.x.x), as a
// grown inventory would be.
//
// Needs root (namespaces); skips with a line saying why otherwise.
//   build-bench/bench/small_scan_bench [--repeat N] [--stored N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "inventory/fleet_store.h"
#include "sweep/host_net_limits.h"
#include "sweep/sweep_options.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

#include "spread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testnet::NetNamespace;

constexpr char kScanner[] = "10.78.0.1";
constexpr char kLoneDevice[] = "10.78.1.5";
constexpr int kSegmentDevices = 50;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class CountingSink : public DiscoverySink {
public:
    void appendPaneLine(const std::string&, bool) override {}
    void addDevice(const DeviceInfo& device) override {
        DeviceInfo copy = device;
        std::lock_guard lock(m_mutex);
        const std::size_t before = m_table.size();
        m_table.add(copy);
        if (m_table.size() != before) m_lastNew = Clock::now();
    }
    std::size_t found() {
        std::lock_guard lock(m_mutex);
        return m_table.size();
    }
    Clock::time_point lastNew() {
        std::lock_guard lock(m_mutex);
        return m_lastNew;
    }

private:
    DeviceTable m_table;
    std::mutex m_mutex;
    Clock::time_point m_lastNew{};
};

class SilentBoxes : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>&,
                       MessageButtons) override {
        std::fprintf(stderr, "message box: %s\n", text.c_str());
        return MessageAnswer::Ok;
    }
};

// Seconds from the engine's start to its last new device, or -1 when not all came.
double EngineToLastDevice(const NetNamespace& host, const std::string& first,
                          const std::string& last, std::size_t expected,
                          const SweepOptions& options) {
    ScanSettings settings;
    settings.broadcast = 0;
    settings.unicast = 1;
    settings.StartIP = first;
    settings.EndIP = last;
    settings.LOCALIP_INTERFACE = kScanner;
    auto sink = std::make_shared<CountingSink>();
    DiscoveryEngine engine;
    engine.setSweepOptions(options);
    const auto start = Clock::now();
    {
        auto inside = host.enter();
        if (!engine.start(settings, {}, sink, std::make_shared<SilentBoxes>())) std::exit(1);
    }
    while (sink->found() < expected && Clock::now() - start < 5s) std::this_thread::sleep_for(100us);
    const bool all = sink->found() >= expected;
    engine.stop();
    return all ? Seconds(sink->lastNew() - start) : -1;
}

// Seconds from the start of argv until a line holding needle (empty: until it ends).
double Timed(const NetNamespace& ns, const std::vector<std::string>& argv,
             const std::string& needle = {}) {
    const auto start = Clock::now();
    auto child = ns.spawn(argv);
    if (!child) return -1;
    if (!needle.empty()) {
        if (!child->waitForLine(needle, 10s)) return -1;
        const double took = Seconds(Clock::now() - start);
        child->stop();
        return took;
    }
    if (child->waitForExit(30s) != 0) return -1;
    return Seconds(Clock::now() - start);
}

void Flush(const NetNamespace& host, const NetNamespace& devices) {
    host.ip({"neigh", "flush", "all"});
    devices.ip({"neigh", "flush", "all"});
    std::this_thread::sleep_for(100ms);
}

class Results {
public:
    void add(const std::string& row, double value) { m_rows[row].push_back(value); }
    void print(const std::string& row, const char* unit = "s") const {
        const auto it = m_rows.find(row);
        if (it == m_rows.end()) return;
        const Spread s = SpreadOf(it->second);
        std::printf("%-66s %7.3f / %7.3f / %7.3f %s\n", row.c_str(), s.min, s.median, s.max, unit);
    }
    void ratio(const std::string& top, const std::string& bottom, const std::string& label) const {
        const auto a = m_rows.find(top), b = m_rows.find(bottom);
        if (a == m_rows.end() || b == m_rows.end()) return;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i)
            if (a->second[i] > 0 && b->second[i] > 0) ratios.push_back(a->second[i] / b->second[i]);
        const Spread s = SpreadOf(ratios);
        std::printf("%-66s %7.3f / %7.3f / %7.3f\n", label.c_str(), s.min, s.median, s.max);
    }

private:
    std::map<std::string, std::vector<double>> m_rows;
};

int Bench(int repeat) {
    NetNamespace host("bssh"), devices("bssd"), loop("bssl");
    host.addVethTo("h0", devices, "d0");
    host.addAddress("h0", "10.78.0.1/16");
    std::string list = kLoneDevice;
    devices.addAddress("d0", std::string(kLoneDevice) + "/16");
    for (int i = 0; i < kSegmentDevices; ++i) {
        const std::string a = "10.78.0." + std::to_string(2 + i * 5);
        devices.addAddress("d0", a + "/16");
        list += "," + a;
    }
    DeviceFleet::Options fleetOptions;
    fleetOptions.netns = devices.name();
    DeviceFleet fleet(list, {}, fleetOptions);
    DeviceFleet::Options loopOptions;
    loopOptions.netns = loop.name();
    DeviceFleet loopDevice("127.0.0.5", {}, loopOptions);

    const bool arpScan = testnet::RunCommand({"sh", "-c", "command -v arp-scan"}).exitCode == 0;
    std::printf("small scans from %s; neighbour table %s entries; %d runs%s\n", kScanner,
                ReadNeighbourTableLimit() ? std::to_string(*ReadNeighbourTableLimit()).c_str()
                                          : "unknown",
                repeat, arpScan ? "" : "; arp-scan not installed, its rows are skipped");

    const std::string oneCli = "one address: korvadesk-cli scan, to the device's line";
    const std::string oneArpScan = "one address: arp-scan -I h0 ADDRESS, whole run";
    const std::string segStock = "/24, 50 devices: engine, stock bound 512, to the last device";
    const std::string segHost = "/24, 50 devices: engine, this table's bound, to the last device";
    const std::string segArpScan = "/24, 50 devices: arp-scan -I h0 10.78.0.0/24, whole run";
    const std::string loopRow = "loopback, one device: korvadesk-cli scan --seconds 0.05, whole run";

    SweepOptions helper;
    helper.arpHelperPath = testpaths::kProbeBin;
    SweepOptions stock = helper;
    stock.inFlightLimit = kStockNeighbourTableLimit / 2;

    Results results;
    for (int run = 1; run <= repeat; ++run) {
        Flush(host, devices);
        const double cli = Timed(host,
                                 {testpaths::kCliBin, "scan", "--unicast", kLoneDevice, kLoneDevice,
                                  "--interface", kScanner, "--format", "jsonl", "--seconds", "3"},
                                 kLoneDevice);
        results.add(oneCli, cli);
        double one = -1;
        if (arpScan) {
            Flush(host, devices);
            one = Timed(host, {"arp-scan", "-I", "h0", "-q", "-x", kLoneDevice});
            results.add(oneArpScan, one);
        }
        Flush(host, devices);
        const double s1 =
            EngineToLastDevice(host, "10.78.0.2", "10.78.0.254", kSegmentDevices, stock);
        results.add(segStock, s1);
        Flush(host, devices);
        const double s2 =
            EngineToLastDevice(host, "10.78.0.2", "10.78.0.254", kSegmentDevices, helper);
        results.add(segHost, s2);
        double s3 = -1;
        if (arpScan) {
            Flush(host, devices);
            s3 = Timed(host, {"arp-scan", "-I", "h0", "-q", "-x", "10.78.0.0/24"});
            results.add(segArpScan, s3);
        }
        const double lo = Timed(loop, {testpaths::kCliBin, "scan", "--unicast", "127.0.0.5",
                                       "127.0.0.5", "--interface", "127.0.0.1", "--seconds",
                                       "0.05", "--format", "csv"});
        results.add(loopRow, lo);
        std::printf("run %d: one address cli %.3f arp-scan %.3f; /24 stock %.3f this %.3f "
                    "arp-scan %.3f; loopback 0.05 s scan %.3f\n",
                    run, cli, one, s1, s2, s3, lo);
        std::fflush(stdout);
    }
    std::printf("\nseconds over the runs: min / median / max (-1: not every device found)\n");
    for (const auto& row : {oneCli, oneArpScan, segStock, segHost, segArpScan, loopRow})
        results.print(row);
    std::printf("\nratios taken within each run, min / median / max\n");
    results.ratio(oneCli, oneArpScan, "one address: korvadesk / arp-scan (target <= 1.2)");
    std::printf("targets: /24 rows <= 0.100 s; loopback row <= 0.070 s\n");
    return 0;
}

}  // namespace

// N devices the runs' scans never cover, recorded as one earlier scan.
bool FillStore(int stored) {
    FleetStore::Opened opened = FleetStore::Open({});
    if (!opened.store) {
        std::fprintf(stderr, "small_scan_bench: %s\n", opened.message.c_str());
        return false;
    }
    Sighting earlier{1000, {}, {}, false};
    for (int n = 0; n < stored; ++n) {
        DeviceInfo d{};
        std::snprintf(d.ip_address, sizeof d.ip_address, "10.9.%d.%d", (n >> 8) & 0xff, n & 0xff);
        std::snprintf(d.mac_address, sizeof d.mac_address, "02:09:00:%02x:%02x:%02x",
                      (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
        std::snprintf(d.serial_number, sizeof d.serial_number, "KV200-%08d", n);
        std::snprintf(d.model, sizeof d.model, "KV-200");
        std::snprintf(d.sw_version, sizeof d.sw_version, "1.4.2");
        earlier.replies.push_back(d);
    }
    return opened.store->recordSighting(earlier);
}

int main(int argc, char** argv) {
    int repeat = 5;
    int stored = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--stored" && i + 1 < argc) {
            stored = std::max(0, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: small_scan_bench [--repeat N] [--stored N]\n");
            return 2;
        }
    }
    std::string why;
    if (!NetNamespace::Supported(&why)) {
        std::printf("small_scan_bench: skipped: %s\n", why.c_str());
        return 0;
    }
    return testnet::RunWithCleanup([&] {
        // The command line's runs record into a database of the run's own folder, not the
        // user's inventory (whose size the store's open then adds to every run).
        ScopedWorkDir work;
        if (stored > 0) {
            if (!FillStore(stored)) return 1;
            std::printf("fleet database of the runs: %d devices stored before them\n", stored);
        }
        return Bench(repeat);
    });
}
