// Unicast sweeps on one L2 segment: two network namespaces of our own joined by a veth
// pair, 1,000 stand-in device addresses spread over 10.77.0.0/16 in one of them, the
// sweep from 10.77.0.1 in the other. Side by side in one run, for the /20 (quick) and
// the /16: the discovery engine with this host's neighbour table, the engine with the
// in-flight limit a stock table of 1,024 entries gives, a bare single-socket loop with
// default buffers sending back to back, and `nmap -sn -n` when it is installed.
//
// Needs root (namespaces); skips with a line saying why otherwise. Nothing leaves the
// namespaces it makes, and they are removed however the run ends (Ctrl-C included).
//   build-bench/bench/discovery_segment_bench [--quick] [--runs engine,stock,bare,nmap]
//       [--limit N] [--sockets N] [--sndbuf BYTES] [--bare-seconds S]
// --limit/--sockets/--sndbuf set the engine's sweep options (for measuring them);
// --bare-seconds cuts the bare loop off (default 150 s; 0: never).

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
#include "discovery/host_net_limits.h"
#include "discovery/sweep_options.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"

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

// arp-scan at the given bandwidth and retry count; its total time is ours (it prints
// none in a form worth parsing).
std::optional<Figures> RunArpScan(const NetNamespace& host, const std::string& cidr,
                                  const std::string& bandwidth, int retries) {
    const auto start = Clock::now();
    auto r = host.run({"arp-scan", "-I", "h0", "-q", "-x", "--bandwidth", bandwidth, "-r",
                       std::to_string(retries), cidr},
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
    std::printf("%-4s %-44s %5zu/%-5zu %10.2f %10.2f %9.2f  %s\n", range, run.c_str(), f.found,
                expected, f.lastReply, f.sweepDone, f.time(), f.note.c_str());
    std::fflush(stdout);
}

struct Options {
    bool quick = false;
    std::set<std::string> runs{"engine", "stock", "arp", "bare", "nmap", "arp-scan"};
    SweepOptions sweep;
    // The ARP phase's pace: about arp-scan's --bandwidth 10M (15,000 requests a second).
    int arpRate = 15000;
    int bareSeconds = 150;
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
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--runs") {
            o.runs.clear();
            std::stringstream list(next());
            for (std::string item; std::getline(list, item, ',');) o.runs.insert(item);
        } else if (a == "--limit") {
            o.sweep.inFlightLimit = std::strtoul(next().c_str(), nullptr, 10);
        } else if (a == "--sockets") {
            o.sweep.sockets = std::strtoul(next().c_str(), nullptr, 10);
        } else if (a == "--sndbuf") {
            o.sweep.sendBufferBytes = std::atoi(next().c_str());
        } else if (a == "--arp-rate") {
            o.arpRate = std::atoi(next().c_str());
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
    if (o.arpRate > 0) s += ", ARP " + std::to_string(o.arpRate) + "/s";
    return s;
}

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
        "entries, net.core.wmem_max %s\n",
        kDevices, table ? std::to_string(*table).c_str() : "unknown",
        wmem ? std::to_string(*wmem).c_str() : "unknown");
    if (!nmap && options.runs.count("nmap"))
        std::printf("nmap: not installed, its runs are skipped\n");
    std::printf("%-4s %-44s %11s %10s %10s %9s\n", "net", "run", "found", "last reply",
                "sweep done", "time (s)");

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

    struct Range {
        const char* name;
        std::uint32_t last;
        const char* cidr;
    };
    std::vector<Range> ranges{{"/20", kLast20, "10.77.0.0/20"}};
    if (!options.quick) ranges.push_back({"/16", kLast16, "10.77.0.0/16"});
    for (const Range& range : ranges) {
        const std::size_t expected = std::size_t(std::count_if(
            addresses.begin(), addresses.end(), [&](std::uint32_t a) { return a <= range.last; }));
        if (options.runs.count("engine")) {
            Flush(host, devices);
            Print(range.name, Describe(engineOnly), expected,
                  RunEngine(host, range.last, expected, engineOnly));
        }
        if (options.runs.count("stock")) {
            Flush(host, devices);
            Print(range.name, Describe(stock) + " (stock table)", expected,
                  RunEngine(host, range.last, expected, stock));
        }
        if (options.runs.count("arp")) {
            Flush(host, devices);
            Print(range.name, Describe(arp) + " (stock table)", expected,
                  RunEngine(host, range.last, expected, arp));
        }
        if (arpScan && options.runs.count("arp-scan")) {
            for (const int retries : {1, 2}) {
                Flush(host, devices);
                if (auto f = RunArpScan(host, range.cidr, "10M", retries))
                    Print(
                        range.name,
                        "arp-scan --bandwidth 10M -r " + std::to_string(retries) + " " + range.cidr,
                        expected, *f);
                else
                    std::printf("%-4s arp-scan did not run\n", range.name);
            }
        }
        if (options.runs.count("bare")) {
            Flush(host, devices);
            Print(range.name, "bare loop, 1 socket, default buffers", expected,
                  RunBare(host, range.last, expected, options.bareSeconds));
        }
        if (nmap && options.runs.count("nmap")) {
            Flush(host, devices);
            if (auto f = RunNmap(host, range.cidr))
                Print(range.name, std::string("nmap -sn -n ") + range.cidr, expected, *f);
            else
                std::printf("%-4s nmap did not run\n", range.name);
        }
    }
    std::printf("time: the later of last reply and sweep done (nmap: its own total)\n");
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
