// Unicast sweeps on one L2 segment: two network namespaces of our own joined by a veth
// pair, 1,000 stand-in device addresses spread over 10.77.0.0/16 in one of them, the
// sweep from 10.77.0.1 in the other. Side by side in each run, for the /24, /20, /18 and
// /16: the discovery engine with this host's neighbour table, the engine with the
// in-flight limit a stock table of 1,024 entries gives, the same with the probe helper's
// ARP phase first, arp-scan (at its --bandwidth 10M pace, and at the helper's pace when
// that differs) and `nmap -sn -n`, when installed. After the runs: min / median / max of
// each row and of the ratios taken within each run.
//
// Needs root (namespaces); skips with a line saying why otherwise. Nothing leaves the
// namespaces it makes, and they are removed however the run ends (Ctrl-C included).
//   build-bench/bench/discovery_segment_bench [--quick] [--repeat N] [--ranges /24,/16]
//       [--runs engine,stock,arp,arp-scan,nmap,bare] [--arp-rate N]
//       [--limit N] [--sockets N] [--sndbuf BYTES] [--bare-seconds S] [--bandwidth 1000M]
// --repeat: runs of every row (3); --quick: the /24 and the /20 only; --arp-rate: the
// helper's pace (default arp-scan's for 10M, 19,607 a second); --limit/--sockets/--sndbuf
// set the engine's sweep options; --bare-seconds cuts the bare loop off (150 s; 0: never);
// --bandwidth: arp-scan's own pace in megabits a second (10M).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "app/net_constants.h"
#include "app/udp_socket.h"
#include "app/unique_fd.h"
#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "sweep/host_net_limits.h"
#include "sweep/sweep_options.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"

#include "spread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testnet::NetNamespace;

constexpr int kDevices = 1000;
constexpr std::uint32_t kNet = 0x0A4D0000;        // 10.77.0.0
constexpr std::uint32_t kScanner = kNet + 1;      // 10.77.0.1
constexpr std::uint32_t kLast16 = kNet + 0xFFFE;  // 10.77.255.254
constexpr std::uint32_t kLast20 = kNet + 0x0FFE;  // 10.77.15.254
// Silent addresses fail their resolution after about 3 s; answers come well before.
constexpr auto kQuiet = 3500ms;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::vector<std::uint32_t> DeviceAddresses() {
    std::vector<std::uint32_t> out;
    const std::uint32_t step = (kLast16 - kScanner) / kDevices;
    for (int i = 0; i < kDevices; ++i) out.push_back(kScanner + 1 + std::uint32_t(i) * step);
    return out;
}

struct Figures {
    std::size_t found = 0;
    double lastReply = 0;  // seconds from the start to the last new device
    double sweepDone = 0;  // seconds from the start to the last request sent
    std::string note;
    double time() const { return std::max(lastReply, sweepDone); }
};

class CountingSink : public DiscoverySink {
public:
    void appendPaneLine(const std::string&, bool) override {}
    void addDevice(const DeviceInfo& device) override {
        DeviceInfo copy = device;
        const std::size_t before = m_table.size();
        m_table.add(copy);
        if (m_table.size() != before) {
            std::lock_guard lock(m_mutex);
            m_lastNew = Clock::now();
        }
    }
    std::size_t found() const { return m_table.size(); }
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

Figures RunEngine(const NetNamespace& host, std::uint32_t last, std::size_t expected,
                  const SweepOptions& options) {
    ScanSettings settings;
    settings.broadcast = 0;
    settings.unicast = 1;
    settings.StartIP = NumberToAddress(kScanner);
    settings.EndIP = NumberToAddress(last);
    settings.LOCALIP_INTERFACE = NumberToAddress(kScanner);
    auto sink = std::make_shared<CountingSink>();
    DiscoveryEngine engine;
    engine.setSweepOptions(options);
    const auto start = Clock::now();
    {
        auto inside = host.enter();  // the run's thread stays in the namespace
        if (!engine.start(settings, {}, sink, std::make_shared<SilentBoxes>())) std::exit(1);
    }
    while (!engine.progress().sweep_done && engine.running()) std::this_thread::sleep_for(1ms);
    const auto done = Clock::now();
    auto quietSince = Clock::now();
    std::size_t seen = sink->found();
    while (sink->found() < expected && Clock::now() - quietSince < kQuiet) {
        std::this_thread::sleep_for(10ms);
        if (sink->found() != seen) {
            seen = sink->found();
            quietSince = Clock::now();
        }
    }
    Figures f;
    f.found = sink->found();
    f.sweepDone = Seconds(done - start);
    f.lastReply = f.found ? Seconds(sink->lastNew() - start) : 0;
    engine.stop();
    return f;
}

// The unicast sweep as first written: one socket with the system's default buffers,
// every request sent back to back with blocking sends, then the replies read.
Figures RunBare(const NetNamespace& host, std::uint32_t last, std::size_t expected,
                int cutSeconds) {
    Figures f;
    std::atomic<std::size_t> sent{0};
    std::set<std::uint32_t> seen;
    Clock::time_point lastNew{}, done{};
    const auto start = Clock::now();
    std::thread worker([&] {
        auto inside = host.enter();
        UniqueFd fd = OpenUdpSocket();
        SetAddressReuse(fd.get());
        if (!BindUdp(fd.get(), kScanner, kLocalPort)) {
            std::perror("bind 10.77.0.1:14902");
            return;
        }
        const auto cut = start + std::chrono::seconds(cutSeconds);
        for (std::uint32_t n = kScanner + 1; n <= last; ++n) {
            if (cutSeconds > 0 && Clock::now() >= cut) {
                f.note = "cut after " + std::to_string(cutSeconds) + " s, " +
                         std::to_string(sent.load()) + " of " + std::to_string(last - kScanner) +
                         " sent";
                break;
            }
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kDevicePort);
            to.sin_addr.s_addr = htonl(n);
            ::sendto(fd.get(), "GETALL", 6, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            ++sent;
        }
        done = Clock::now();
        std::uint8_t buffer[kMaxReplySize];
        for (;;) {
            pollfd p{fd.get(), POLLIN, 0};
            if (::poll(&p, 1, int(std::chrono::milliseconds(kQuiet).count())) <= 0) break;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t got = ::recvfrom(fd.get(), buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr*>(&from), &len);
            if (got < 0 || ntohs(from.sin_port) != kDevicePort) continue;
            if (seen.insert(ntohl(from.sin_addr.s_addr)).second) lastNew = Clock::now();
            if (seen.size() >= expected) break;
        }
    });
    worker.join();
    f.found = seen.size();
    f.sweepDone = Seconds(done - start);
    f.lastReply = f.found ? Seconds(lastNew - start) : 0;
    return f;
}

// nmap's own "scanned in N seconds" (plain search: std::regex drew false warnings from GCC).
std::optional<double> NmapSeconds(const std::string& out) {
    const std::string key = "scanned in ";
    for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
        const auto from = at + key.size();
        const auto to = out.find_first_not_of("0123456789.", from);
        if (to == std::string::npos || to == from || out.compare(to, 8, " seconds") != 0) continue;
        return std::atof(out.substr(from, to - from).c_str());
    }
    return std::nullopt;
}

std::optional<Figures> RunNmap(const NetNamespace& host, const std::string& cidr) {
    const auto start = Clock::now();
    auto r = host.run({"nmap", "-sn", "-n", cidr}, std::chrono::seconds(1800));
    const auto took = Clock::now() - start;
    if (r.exitCode == 127 || (r.exitCode != 0 && r.out.empty())) return std::nullopt;
    Figures f;
    std::istringstream lines(r.out);
    std::string line;
    const std::string self = "Nmap scan report for " + NumberToAddress(kScanner);
    while (std::getline(lines, line))
        if (line.rfind("Nmap scan report for ", 0) == 0 && line != self) ++f.found;
    f.sweepDone = NmapSeconds(r.out).value_or(Seconds(took));
    f.note = "nmap's own time";
    return f;
}

bool HaveProgram(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
}

bool HaveNmap() {
    return HaveProgram("nmap");
}

// arp-scan's pace for a bandwidth: it sends 64-byte frames, one each 64 * 8 / bps
// microseconds, rounded down (its -v -v prints "pkt len=64 bytes, bandwidth=10000000 bps,
// interval=51 us").
constexpr int kArpScanFrameBits = 64 * 8;
int ArpScanIntervalMicros(long bitsPerSecond) {
    return int(kArpScanFrameBits * 1'000'000L / bitsPerSecond);
}
constexpr long kTenMegabit = 10'000'000;

// arp-scan with one pacing option ("--bandwidth 10M" or "--interval 67u") and a retry
// count; its total time is ours (it prints none in a form worth parsing).
std::optional<Figures> RunArpScan(const NetNamespace& host, const std::string& cidr,
                                  const std::string& paceOption, const std::string& pace,
                                  int retries) {
    const auto start = Clock::now();
    auto r = host.run(
        {"arp-scan", "-I", "h0", "-q", "-x", paceOption, pace, "-r", std::to_string(retries), cidr},
        std::chrono::seconds(1800));
    const auto took = Clock::now() - start;
    if (r.exitCode != 0) return std::nullopt;
    Figures f;
    std::istringstream lines(r.out);
    std::set<std::string> found;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) found.insert(line.substr(0, line.find('\t')));
    f.found = found.size();
    f.sweepDone = Seconds(took);
    f.note = "wall time of the run";
    return f;
}

// Every run starts from an empty neighbour cache, as the first sweep after a while would.
void Flush(const NetNamespace& host, const NetNamespace& devices) {
    host.ip({"neigh", "flush", "all"});
    devices.ip({"neigh", "flush", "all"});
    std::this_thread::sleep_for(200ms);
}

void Print(const char* range, const std::string& run, std::size_t expected, const Figures& f) {
    std::printf("%-4s %-52s %5zu/%-5zu %10.3f %10.3f %9.3f  %s\n", range, run.c_str(), f.found,
                expected, f.lastReply, f.sweepDone, f.time(), f.note.c_str());
    std::fflush(stdout);
}

struct Options {
    bool quick = false;
    int repeat = 3;
    std::set<std::string> runs{"engine", "stock", "arp", "arp-scan", "nmap"};
    std::set<std::string> ranges;  // empty: every one (--quick: /24 and /20)
    SweepOptions sweep;
    // The ARP phase's pace: arp-scan's own for --bandwidth 10M unless given.
    int arpRate = 1'000'000 / ArpScanIntervalMicros(kTenMegabit);
    int bareSeconds = 150;
    std::string bandwidth = "10M";
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        const auto list = [&](std::set<std::string>& into) {
            into.clear();
            std::stringstream items(next());
            for (std::string item; std::getline(items, item, ',');) into.insert(item);
        };
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--runs") {
            list(o.runs);
        } else if (a == "--ranges") {
            list(o.ranges);
        } else if (a == "--repeat") {
            o.repeat = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--limit") {
            o.sweep.inFlightLimit = std::strtoul(next().c_str(), nullptr, 10);
        } else if (a == "--sockets") {
            o.sweep.sockets = std::strtoul(next().c_str(), nullptr, 10);
        } else if (a == "--sndbuf") {
            o.sweep.sendBufferBytes = std::atoi(next().c_str());
        } else if (a == "--arp-rate") {
            o.arpRate = std::atoi(next().c_str());
        } else if (a == "--bandwidth") {
            o.bandwidth = next();
        } else if (a == "--bare-seconds") {
            o.bareSeconds = std::atoi(next().c_str());
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            std::exit(2);
        }
    }
    return o;
}

std::string Describe(const SweepOptions& o) {
    const std::size_t limit = o.inFlightLimit ? o.inFlightLimit : DefaultSweepInFlightLimit();
    std::string s = "engine, limit " + std::to_string(limit);
    s += o.sockets ? ", " + std::to_string(o.sockets) + " sockets" : ", sockets auto";
    if (o.sendBufferBytes) s += ", sndbuf " + std::to_string(o.sendBufferBytes);
    if (o.arpRate > 0) s += ", helper ARP " + std::to_string(o.arpRate) + "/s";
    return s;
}

// Each run's figures by range and row, in the order they were first taken.
class Results {
public:
    void add(const std::string& range, const std::string& row, std::size_t expected,
             const Figures& f) {
        auto& entry = find(range, row);
        entry.expected = expected;
        entry.runs.push_back(f);
    }
    // The time of run `index` of a row, if that run took place.
    std::optional<double> time(const std::string& range, const std::string& row,
                               std::size_t index) const {
        for (const auto& e : m_entries)
            if (e.range == range && e.row == row && index < e.runs.size())
                return e.runs[index].time();
        return std::nullopt;
    }
    void printSummary() const {
        std::printf(
            "\nsummary, seconds over the runs: min / median / max; found: fewest of the runs\n");
        std::printf("%-4s %-52s %11s %22s\n", "net", "run", "found", "time min/median/max");
        for (const auto& e : m_entries) {
            std::vector<double> times;
            std::size_t fewest = e.expected;
            for (const auto& f : e.runs) {
                times.push_back(f.time());
                fewest = std::min(fewest, f.found);
            }
            const Spread spread = SpreadOf(times);
            std::printf("%-4s %-52s %5zu/%-5zu %7.3f / %7.3f / %7.3f  (%zu runs)\n",
                        e.range.c_str(), e.row.c_str(), fewest, e.expected, spread.min,
                        spread.median, spread.max, e.runs.size());
        }
    }
    // min / median / max of a ratio taken within each run.
    void printRatio(const std::string& range, const std::string& top, const std::string& bottom,
                    const std::string& label, std::size_t runs) const {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < runs; ++i) {
            const auto a = time(range, top, i), b = time(range, bottom, i);
            if (a && b && *b > 0) ratios.push_back(*a / *b);
        }
        if (ratios.empty()) return;
        const Spread spread = SpreadOf(ratios);
        std::printf("%-4s %-70s %6.3f / %6.3f / %6.3f\n", range.c_str(), label.c_str(), spread.min,
                    spread.median, spread.max);
    }

private:
    struct Entry {
        std::string range, row;
        std::size_t expected = 0;
        std::vector<Figures> runs;
    };
    Entry& find(const std::string& range, const std::string& row) {
        for (auto& e : m_entries)
            if (e.range == range && e.row == row) return e;
        m_entries.push_back({range, row, 0, {}});
        return m_entries.back();
    }
    std::vector<Entry> m_entries;
};

int Bench(const Options& options) {
    NetNamespace host("bscan"), devices("bdev");
    host.addVethTo("h0", devices, "d0");
    host.addAddress("h0", "10.77.0.1/16");
    devices.up("d0");
    const auto addresses = DeviceAddresses();
    {
        const auto batch = std::filesystem::temp_directory_path() /
                           ("kv-segment-bench-" + std::to_string(::getpid()));
        {
            std::ofstream out(batch);
            for (std::uint32_t a : addresses)
                out << "addr add " << NumberToAddress(a) << "/16 dev d0\n";
        }
        const auto r = testnet::RunCommand({"ip", "-n", devices.name(), "-batch", batch.string()},
                                           std::chrono::seconds(120));
        std::filesystem::remove(batch);
        if (r.exitCode != 0) {
            std::fprintf(stderr, "adding the device addresses failed: %s\n", r.err.c_str());
            return 1;
        }
    }
    std::string list;
    for (std::uint32_t a : addresses) {
        if (!list.empty()) list += ',';
        list += NumberToAddress(a);
    }
    DeviceFleet::Options fleetOptions;
    fleetOptions.netns = devices.name();
    fleetOptions.readyTimeout = std::chrono::seconds(60);
    DeviceFleet fleet(list, {}, fleetOptions);

    const bool nmap = HaveNmap();
    const auto table = ReadNeighbourTableLimit();
    const auto wmem = ReadSendBufferLimit();
    std::printf(
        "segment sweep from 10.77.0.1, %d devices over 10.77.0.0/16; neighbour table %s "
        "entries, net.core.wmem_max %s; %d runs\n",
        kDevices, table ? std::to_string(*table).c_str() : "unknown",
        wmem ? std::to_string(*wmem).c_str() : "unknown", options.repeat);
    if (!nmap && options.runs.count("nmap"))
        std::printf("nmap: not installed, its runs are skipped\n");

    // Without the helper unless asked for: the engine's own sweep.
    SweepOptions engineOnly = options.sweep;
    engineOnly.arpRate = -1;
    SweepOptions stock = engineOnly;
    stock.inFlightLimit = kStockNeighbourTableLimit / 2;
    // The neighbour sweep through the helper, with a stock table's limit.
    SweepOptions arp = stock;
    arp.arpRate = options.arpRate;
    arp.arpHelperPath = testpaths::kProbeBin;
    const bool arpScan = HaveProgram("arp-scan");
    if (!arpScan && options.runs.count("arp-scan"))
        std::printf("arp-scan: not installed, its runs are skipped\n");
    // arp-scan at the helper's pace, when that is not its 10M pace already.
    const long bandwidth = std::atol(options.bandwidth.c_str()) * 1'000'000L;
    const int arpScanTenMegabit =
        std::max(1, ArpScanIntervalMicros(bandwidth > 0 ? bandwidth : kTenMegabit));
    const int helperInterval = std::max(1, 1'000'000 / std::max(1, options.arpRate));
    const bool samePace = helperInterval == arpScanTenMegabit;

    struct Range {
        const char* name;
        std::uint32_t last;
        const char* cidr;
    };
    std::vector<Range> ranges;
    for (const Range r :
         {Range{"/24", kNet + 0xFE, "10.77.0.0/24"}, Range{"/20", kLast20, "10.77.0.0/20"},
          Range{"/18", kNet + 0x3FFE, "10.77.0.0/18"}, Range{"/16", kLast16, "10.77.0.0/16"}}) {
        const bool wanted = options.ranges.empty() ? !options.quick || r.last <= kLast20
                                                   : options.ranges.count(r.name) != 0;
        if (wanted) ranges.push_back(r);
    }

    const std::string engineRow = Describe(engineOnly) + " (this table)";
    const std::string stockRow = Describe(stock) + " (stock table)";
    const std::string arpRow = Describe(arp) + " (stock table)";
    const std::string arpScanR2 = "arp-scan --bandwidth " + options.bandwidth + " -r 2";
    const std::string arpScanSamePace =
        "arp-scan --interval " + std::to_string(helperInterval) + "u -r 2";
    const std::string nmapRow = "nmap -sn -n";
    std::printf(
        "helper ARP pace %d/s; arp-scan's for --bandwidth %s: one request each %d us "
        "(%d/s)\n",
        options.arpRate, options.bandwidth.c_str(), arpScanTenMegabit,
        1'000'000 / arpScanTenMegabit);
    std::printf("%-4s %-52s %11s %10s %10s %9s\n", "net", "run", "found", "last reply",
                "sweep done", "time (s)");

    Results results;
    for (int run = 1; run <= options.repeat; ++run) {
        std::printf("-- run %d of %d\n", run, options.repeat);
        for (const Range& range : ranges) {
            const std::size_t expected =
                std::size_t(std::count_if(addresses.begin(), addresses.end(),
                                          [&](std::uint32_t a) { return a <= range.last; }));
            const auto record = [&](const std::string& row, const Figures& f) {
                Print(range.name, row, expected, f);
                results.add(range.name, row, expected, f);
            };
            if (options.runs.count("engine")) {
                Flush(host, devices);
                record(engineRow, RunEngine(host, range.last, expected, engineOnly));
            }
            if (options.runs.count("stock")) {
                Flush(host, devices);
                record(stockRow, RunEngine(host, range.last, expected, stock));
            }
            if (options.runs.count("arp")) {
                Flush(host, devices);
                record(arpRow, RunEngine(host, range.last, expected, arp));
            }
            if (arpScan && options.runs.count("arp-scan")) {
                for (const int retries : {1, 2}) {
                    Flush(host, devices);
                    if (auto f = RunArpScan(host, range.cidr, "--bandwidth", options.bandwidth,
                                            retries))
                        record("arp-scan --bandwidth " + options.bandwidth + " -r " +
                                   std::to_string(retries),
                               *f);
                    else
                        std::printf("%-4s arp-scan did not run\n", range.name);
                }
                if (!samePace) {
                    Flush(host, devices);
                    if (auto f = RunArpScan(host, range.cidr, "--interval",
                                            std::to_string(helperInterval) + "u", 2))
                        record(arpScanSamePace, *f);
                    else
                        std::printf("%-4s arp-scan did not run\n", range.name);
                }
            }
            if (options.runs.count("bare")) {
                Flush(host, devices);
                record("bare loop, 1 socket, default buffers",
                       RunBare(host, range.last, expected, options.bareSeconds));
            }
            if (nmap && options.runs.count("nmap")) {
                Flush(host, devices);
                if (auto f = RunNmap(host, range.cidr))
                    record(nmapRow, *f);
                else
                    std::printf("%-4s nmap did not run\n", range.name);
            }
        }
    }
    std::printf("time: the later of last reply and sweep done (nmap: its own total)\n");
    results.printSummary();
    std::printf("\nratios taken within each run, min / median / max\n");
    const std::size_t runs = std::size_t(options.repeat);
    for (const Range& range : ranges) {
        results.printRatio(range.name, arpRow, samePace ? arpScanR2 : arpScanSamePace,
                           "helper path / arp-scan -r 2 at the same pace (target <= 1.2)", runs);
        if (!samePace)
            results.printRatio(range.name, arpRow, arpScanR2,
                               "helper path / " + arpScanR2 + " (target <= 1.2)", runs);
        results.printRatio(range.name, nmapRow, arpRow, "nmap -sn / helper path (target >= 15)",
                           runs);
        results.printRatio(range.name, stockRow, arpRow, "stock table without / with the helper",
                           runs);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    std::string why;
    if (!NetNamespace::Supported(&why)) {
        std::printf("discovery_segment_bench: skipped: %s\n", why.c_str());
        return 0;
    }
    // The namespaces, the veth pair, the devices and the temporary files go also when a
    // run fails or is interrupted.
    return testnet::RunWithCleanup([&] { return Bench(options); });
}
