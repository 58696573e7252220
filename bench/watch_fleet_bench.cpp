// korvadesk-cli watch against stand-in fleets on loopback, as an operator runs it:
//  1. 1,000 devices on 127.89.0.0/22 watched every 5 s for SECONDS (default 600): CPU per
//     round (all the watcher's threads), memory at the first and the last round, and every
//     event checked against a script that takes 9 devices down, brings them back on
//     another version (restarted) and moves one device to another address.
//     Every round sweeps the /22 (--discover-every 1), so that the moved device is seen at
//     its new address at once.
//  2. 10,000 devices on 127.90.0.0/18: how long a /metrics scrape takes (30 scrapes).
//  3. (root) 10,000 devices on a /16 over a veth, between two namespaces of our own,
//     watched every 5 s with the default --discover-every: CPU and time of each round
//     against one `scan` of those 10,000 addresses in the same run, a device that comes
//     up between two sweeps and one that goes away.
//
// Binds 127.89.0.1 and 127.90.0.1 (ports 14902 and 9749): run it in a namespace of its
// own, e.g.
//   unshare -n sh -c 'ip link set lo up; build-bench/bench/watch_fleet_bench [SECONDS]
//       [--only loopback|scrape|veth] [--veth-rounds N] [--arp-rate N]'
// --veth-rounds: rounds of row 3 (25: two sweeps after the first).
// --arp-rate: the ARP pace of row 3's scan and watcher (200000: a sweep of the /16 fits
//   its 5 s round).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "support/device_fleet.h"
#include "support/http_get.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using testnet::ChildProcess;

constexpr std::uint32_t kFirstDevice = 0x7F590002;  // 127.89.0.2
constexpr int kDevices = 1000;
constexpr int kTakenDown = 9;

std::string Address(std::uint32_t n) {
    return NumberToAddress(n);
}

// CPU seconds of every thread of a process (scheduler statistics, in nanoseconds).
double CpuSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns) total += double(ns) / 1e9;
    }
    return total;
}

long RssKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

std::vector<Json> Lines(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(Json::parse(line));
    return out;
}

std::uint64_t LastRound(ChildProcess& watcher) {
    std::uint64_t last = 0;
    for (const Json& e : Lines(watcher.output()))
        if (e["event"] == "round") last = e["round"].get<std::uint64_t>();
    return last;
}

void WaitUntil(Clock::time_point start, std::chrono::seconds at) {
    std::this_thread::sleep_until(start + at);
}

int WatchThousand(int seconds) {
    const std::string mover = Address(kFirstDevice + kDevices - 1);
    const std::string moved = "127.89.3.250";
    const std::string moverMac = "00-1A-2B-59-03-E9";
    const std::string steadyRange =
        Address(kFirstDevice) + "-" + Address(kFirstDevice + kDevices - kTakenDown - 2);
    const std::string downRange = Address(kFirstDevice + kDevices - kTakenDown - 1) + "-" +
                                  Address(kFirstDevice + kDevices - 2);
    DeviceFleet::Options quiet;
    quiet.record = false;
    DeviceFleet steady(steadyRange, {"--uptime", "1000"}, quiet);
    auto down = std::make_unique<DeviceFleet>(downRange,
                                              std::vector<std::string>{"--uptime", "1000"}, quiet);
    auto moving =
        std::make_unique<DeviceFleet>(mover, std::vector<std::string>{"--mac", moverMac}, quiet);

    auto watcher = ChildProcess::Start(
        {testpaths::kCliBin, "watch", "--unicast", "127.89.0.0/22", "--interface", "127.89.0.1",
         "--every", "5", "--offline-after", "2", "--discover-every", "1", "--format", "jsonl",
         "--metrics", "127.89.0.1"});
    const auto start = Clock::now();
    if (!watcher->waitForLine("\"event\":\"round\",\"round\":1,", 20s)) {
        std::fprintf(stderr, "no first round\n");
        return 1;
    }
    const long rssStart = RssKib(watcher->pid());
    double cpuStart = CpuSeconds(watcher->pid());
    const std::uint64_t firstRound = LastRound(*watcher);

    // The script, spread over the run: down, back on 2.0 after a restart, one moved.
    const auto at = [&](double share) { return std::chrono::seconds(int(seconds * share)); };
    WaitUntil(start, at(0.2));
    down.reset();
    WaitUntil(start, at(0.4));
    down = std::make_unique<DeviceFleet>(downRange, std::vector<std::string>{"--sw-version", "2.0"},
                                         quiet);
    WaitUntil(start, at(0.6));
    auto there = std::make_unique<DeviceFleet>(
        moved, std::vector<std::string>{"--mac", moverMac, "--uptime", "100000"}, quiet);
    std::this_thread::sleep_for(6s);
    moving.reset();
    WaitUntil(start, std::chrono::seconds(seconds));

    const std::uint64_t lastRound = LastRound(*watcher);
    const double cpuEnd = CpuSeconds(watcher->pid());
    const long rssEnd = RssKib(watcher->pid());
    ::kill(watcher->pid(), SIGTERM);
    const int exitCode = watcher->waitForExit(10s);

    // Every event against the script.
    std::map<std::string, std::multiset<std::string>> byKind;
    std::vector<double> durations;
    for (const Json& e : Lines(watcher->output())) {
        if (e["event"] == "round") {
            durations.push_back(e["duration_seconds"].get<double>());
            continue;
        }
        std::string what = e["mac_address"].get<std::string>();
        if (e["event"] == "changed")
            for (const Json& c : e["changes"]) {
                what += ' ';
                what += c["field"].get<std::string>();
            }
        byKind[e["event"].get<std::string>()].insert(what);
    }
    std::size_t wrong = 0;
    const auto expect = [&](const std::string& kind, std::size_t count, const std::string& note) {
        const std::size_t got = byKind[kind].size();
        std::printf("  %-9s %5zu (script: %zu%s)\n", kind.c_str(), got, count, note.c_str());
        if (got != count) ++wrong;
    };
    std::printf("1,000 devices, every 5 s, %d s, rounds %llu-%llu, exit %d\n", seconds,
                static_cast<unsigned long long>(firstRound),
                static_cast<unsigned long long>(lastRound), exitCode);
    expect("appeared", kDevices, "");
    expect("offline", kTakenDown, "");
    expect("back", kTakenDown, "");
    expect("changed", kTakenDown + 1, ", 9 sw_version up_time, 1 ip_address");
    std::size_t versionAndRestart = 0, moves = 0;
    for (const std::string& c : byKind["changed"]) {
        if (c.find(" sw_version up_time") != std::string::npos) ++versionAndRestart;
        if (c == moverMac + " ip_address") ++moves;
    }
    if (versionAndRestart != kTakenDown || moves != 1) ++wrong;
    for (const char* other : {"missing", "unexpected"})
        if (!byKind[other].empty()) ++wrong;
    std::sort(durations.begin(), durations.end());
    const double rounds = double(lastRound - firstRound);
    std::printf(
        "  CPU per round %.2f ms (%.3f s over %.0f rounds), round duration median %.1f ms, max "
        "%.1f ms\n",
        rounds > 0 ? (cpuEnd - cpuStart) * 1000 / rounds : 0.0, cpuEnd - cpuStart, rounds,
        durations.empty() ? 0 : durations[durations.size() / 2] * 1000,
        durations.empty() ? 0 : durations.back() * 1000);
    std::printf("  RSS at round %llu: %ld KiB, at round %llu: %ld KiB\n",
                static_cast<unsigned long long>(firstRound), rssStart,
                static_cast<unsigned long long>(lastRound), rssEnd);
    std::printf("  events %s\n", wrong == 0 ? "all as scripted" : "NOT as scripted");
    return wrong == 0 && exitCode == 0 ? 0 : 1;
}

int ScrapeTenThousand() {
    DeviceFleet::Options quiet;
    quiet.record = false;
    quiet.readyTimeout = 60s;
    // 10,000 addresses from 127.90.0.2 on.
    // No upgrade listeners: one socket a device.
    DeviceFleet fleet("127.90.0.2-" + Address(0x7F5A0002 + 9999), {"--fault", "refuse"}, quiet);
    auto watcher = ChildProcess::Start({testpaths::kCliBin, "watch", "--unicast", "127.90.0.0/18",
                                        "--interface", "127.90.0.1", "--every", "5", "--format",
                                        "jsonl", "--metrics", "127.90.0.1"});
    if (!watcher->waitForLine("\"event\":\"round\",\"round\":1,", 30s)) return 1;
    testnet::HttpRequest scrape;
    scrape.url = "http://127.90.0.1:9749/metrics";
    scrape.timeout = 10s;
    std::vector<double> ms;
    std::size_t bytes = 0, series = 0;
    for (int i = 0; i < 30; ++i) {
        const auto before = Clock::now();
        const testnet::HttpAnswer response = testnet::HttpGet(scrape);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (response.status != 200) return 1;
        bytes = response.body.size();
        series = std::size_t(std::count(response.body.begin(), response.body.end(), '\n'));
        std::this_thread::sleep_for(100ms);
    }
    ::kill(watcher->pid(), SIGTERM);
    watcher->waitForExit(10s);
    std::sort(ms.begin(), ms.end());
    std::printf(
        "10,000 devices: /metrics scrape min %.1f ms, median %.1f ms, max %.1f ms (%zu bytes, %zu "
        "lines)\n",
        ms.front(), ms[ms.size() / 2], ms.back(), bytes, series);
    return ms[ms.size() / 2] <= 100 ? 0 : 1;
}

// CPU seconds a process has used so far: its threads, and the helpers it has waited for
// (the ARP job's korvadesk-probe), from /proc/PID/stat.
double CpuWithChildren(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    double children = 0;
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        // After the name: state is field 3; cutime and cstime are 16 and 17.
        std::vector<std::string> all;
        while (fields >> field) all.push_back(field);
        if (all.size() > 14)
            children = double(std::atoll(all[13].c_str()) + std::atoll(all[14].c_str())) /
                       double(::sysconf(_SC_CLK_TCK));
    }
    return CpuSeconds(pid) + children;
}

struct TimedRun {
    int exitCode = -1;
    double cpuSeconds = 0;  // user + system, the helpers it waited for included
    double wallSeconds = 0;
    std::size_t lines = 0;  // of its standard output
};

// Runs argv inside `ns` to its end, standard output counted, its CPU from wait4.
TimedRun RunTimed(const testnet::NetNamespace& ns, const std::vector<std::string>& argv) {
    TimedRun run;
    const auto outPath = std::filesystem::temp_directory_path() /
                         ("kv-watch-bench-scan-" + std::to_string(::getpid()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return run;
    const auto start = Clock::now();
    pid_t pid = -1;
    {
        // The child is forked on this thread, inside; it only redirects and executes.
        auto inside = ns.enter();
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out, STDOUT_FILENO);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ::close(out);
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid) {
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream lines(outPath);
    for (std::string line; std::getline(lines, line);) ++run.lines;
    std::filesystem::remove(outPath);
    return run;
}

constexpr std::uint32_t kVethNet = 0x0A4F0000;  // 10.79.0.0/16
constexpr int kVethDevices = 10000;

int WatchTenThousandOverVeth(int rounds, const std::string& arpRate) {
    std::string why;
    if (!testnet::NetNamespace::Supported(&why)) {
        std::printf("10,000 devices over a veth: skipped: %s\n", why.c_str());
        return 0;
    }
    testnet::NetNamespace host("bwh"), devices("bwd");
    host.addVethTo("h0", devices, "d0");
    host.addAddress("h0", "10.79.0.1/16");
    devices.up("d0");
    // 10,000 addresses in a row from 10.79.0.2 (so that one scan asks exactly them), the
    // last one a device of its own that goes away; one more far up that comes later.
    const std::uint32_t first = kVethNet + 2;
    const std::uint32_t last = first + kVethDevices - 1;
    const std::string joining = "10.79.200.1";
    {
        const auto batch = std::filesystem::temp_directory_path() /
                           ("kv-watch-bench-" + std::to_string(::getpid()));
        {
            std::ofstream out(batch);
            for (std::uint32_t a = first; a <= last; ++a)
                out << "addr add " << Address(a) << "/16 dev d0\n";
            out << "addr add " << joining << "/16 dev d0\n";
        }
        const auto r = testnet::RunCommand({"ip", "-n", devices.name(), "-batch", batch.string()},
                                           std::chrono::seconds(120));
        std::filesystem::remove(batch);
        if (r.exitCode != 0) {
            std::fprintf(stderr, "adding the device addresses failed: %s\n", r.err.c_str());
            return 1;
        }
    }
    DeviceFleet::Options options;
    options.netns = devices.name();
    options.record = false;
    options.readyTimeout = 120s;
    // No upgrade listeners: one socket a device.
    DeviceFleet fleet(Address(first) + "-" + Address(last - 1), {"--fault", "refuse"}, options);
    auto leaving = std::make_unique<DeviceFleet>(Address(last),
                                                 std::vector<std::string>{"--fault", "refuse"},
                                                 options);

    // Each command a fleet database of its own: the watch starts from no stored inventory.
    const std::string scanDb = (std::filesystem::current_path() / "scan.db").string();
    const std::string watchDb = (std::filesystem::current_path() / "watch.db").string();
    const TimedRun scan =
        RunTimed(host, {testpaths::kCliBin, "--database", scanDb, "scan", "--unicast", Address(first), Address(last),
                        "--interface", "10.79.0.1", "--seconds", "1", "--format", "csv",
                        "--arp-rate", arpRate});
    // The heading line and one a device.
    std::printf(
        "10,000 devices on 10.79.0.0/16 over a veth (devices %s-%s):\n"
        "  scan of those 10,000 addresses (--arp-rate %s, --seconds 1): %zu found, %.3f s CPU, "
        "%.2f s, exit %d\n",
        Address(first).c_str(), Address(last).c_str(), arpRate.c_str(),
        scan.lines > 0 ? scan.lines - 1 : 0, scan.cpuSeconds, scan.wallSeconds, scan.exitCode);
    // What a sweep round asks: the whole /16, ARP pass and all.
    const std::string rangeDb = (std::filesystem::current_path() / "range.db").string();
    const TimedRun rangeScan =
        RunTimed(host, {testpaths::kCliBin, "--database", rangeDb, "scan", "--unicast",
                        "10.79.0.0/16", "--interface", "10.79.0.1", "--seconds", "1",
                        "--format", "csv", "--arp-rate", arpRate});
    std::printf(
        "  scan of the whole /16, as a sweep round asks it (--arp-rate %s, --seconds 1): %zu "
        "found, %.3f s CPU, %.2f s, exit %d\n",
        arpRate.c_str(), rangeScan.lines > 0 ? rangeScan.lines - 1 : 0, rangeScan.cpuSeconds,
        rangeScan.wallSeconds, rangeScan.exitCode);
    std::fflush(stdout);

    auto watcher = host.spawn({testpaths::kCliBin, "--database", watchDb, "watch", "--unicast",
                               "10.79.0.0/16",
                               "--interface", "10.79.0.1", "--every", "5", "--arp-rate", arpRate,
                               "--offline-after", "3", "--format", "jsonl"});
    struct Round {
        double cpu = 0, duration = 0;
        std::uint64_t requests = 0, online = 0;
    };
    std::vector<Round> table;
    double cpuBefore = CpuWithChildren(watcher->pid());
    std::uint64_t joinedAfter = 0, leftAfter = 0;
    std::unique_ptr<DeviceFleet> joined;
    for (int r = 1; r <= rounds; ++r) {
        const std::string line = "\"event\":\"round\",\"round\":" + std::to_string(r) + ",";
        if (!watcher->waitForLine(line, 120s)) {
            std::fprintf(stderr, "no round %d\n", r);
            return 1;
        }
        const double cpu = CpuWithChildren(watcher->pid());
        Round round;
        round.cpu = cpu - cpuBefore;
        cpuBefore = cpu;
        table.push_back(round);
        if (r == 2) {
            // Between two sweeps: one device comes, one goes.
            joined = std::make_unique<DeviceFleet>(
                joining, std::vector<std::string>{"--fault", "refuse"}, options);
            joinedAfter = std::uint64_t(r);
            leaving.reset();
            leftAfter = std::uint64_t(r);
        }
    }
    // Stopped once the last round is counted: the CPU of a process that ended cannot be read.
    ::kill(watcher->pid(), SIGTERM);
    const int exitCode = watcher->waitForExit(30s);
    std::uint64_t appearedRound = 0, offlineRound = 0;
    for (const Json& e : Lines(watcher->output())) {
        if (e["event"] == "round") {
            const auto r = e["round"].get<std::size_t>();
            if (r >= 1 && r <= table.size()) {
                table[r - 1].duration = e["duration_seconds"].get<double>();
                table[r - 1].requests = e["requests"].get<std::uint64_t>();
                table[r - 1].online = e["online"].get<std::uint64_t>();
            }
        } else if (e["event"] == "appeared" && e["ip_address"] == joining) {
            appearedRound = e["round"].get<std::uint64_t>();
        } else if (e["event"] == "offline" && e["ip_address"] == Address(last)) {
            offlineRound = e["round"].get<std::uint64_t>();
        }
    }
    std::printf("  watch --every 5 --discover-every %u --arp-rate %s, %d rounds, exit %d\n",
                12u, arpRate.c_str(), rounds, exitCode);
    std::printf("  %5s %9s %8s %10s %12s %10s\n", "round", "kind", "requests", "online",
                "duration s", "CPU s");
    double sweepCpu = 0, askCpu = 0, askMaxDuration = 0, worstAskRatio = 0;
    int sweeps = 0, asks = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const bool sweep = i % 12 == 0;
        const Round& r = table[i];
        std::printf("  %5zu %9s %8llu %10llu %12.3f %10.3f\n", i + 1, sweep ? "sweep" : "known",
                    static_cast<unsigned long long>(r.requests),
                    static_cast<unsigned long long>(r.online), r.duration, r.cpu);
        if (sweep) {
            sweepCpu += r.cpu;
            ++sweeps;
        } else {
            askCpu += r.cpu;
            ++asks;
            askMaxDuration = std::max(askMaxDuration, r.duration);
            if (scan.cpuSeconds > 0) worstAskRatio = std::max(worstAskRatio, r.cpu / scan.cpuSeconds);
        }
    }
    const double cycle = (sweepCpu / std::max(1, sweeps) + askCpu * 11 / std::max(1, asks)) / 12;
    std::printf(
        "  CPU per round: sweep %.3f s, known devices %.3f s (worst %.2fx the scan), over a "
        "cycle of 12 rounds %.3f s = %.2fx the scan's %.3f s (target <= 1.2x)\n",
        sweepCpu / std::max(1, sweeps), askCpu / std::max(1, asks), worstAskRatio, cycle,
        scan.cpuSeconds > 0 ? cycle / scan.cpuSeconds : 0.0, scan.cpuSeconds);
    if (scan.cpuSeconds > 0 && rangeScan.cpuSeconds > 0)
        std::printf(
            "  a sweep round alone: %.2fx the scan of the 10,000 addresses, %.2fx the scan of "
            "the /16 it sweeps\n",
            sweepCpu / std::max(1, sweeps) / scan.cpuSeconds,
            sweepCpu / std::max(1, sweeps) / rangeScan.cpuSeconds);
    std::printf("  longest round between sweeps %.3f s (target <= 5 s)\n", askMaxDuration);
    std::uint64_t nextSweep = joinedAfter + 2;
    while ((nextSweep - 1) % 12 != 0) ++nextSweep;
    // A sweep that outlasts its 5 s ends its round with its last request: the replies to
    // its last requests count in the round after it.
    std::printf(
        "  %s up after round %llu: appeared in round %llu (next sweep: round %llu; its late "
        "replies count in round %llu)\n"
        "  %s gone after round %llu: offline in round %llu (--offline-after 3: by round %llu)\n",
        joining.c_str(), static_cast<unsigned long long>(joinedAfter),
        static_cast<unsigned long long>(appearedRound), static_cast<unsigned long long>(nextSweep),
        static_cast<unsigned long long>(nextSweep + 1), Address(last).c_str(), static_cast<unsigned long long>(leftAfter),
        static_cast<unsigned long long>(offlineRound),
        static_cast<unsigned long long>(leftAfter + 1 + 3));
    const bool ok = exitCode == 0 && appearedRound != 0 && appearedRound <= nextSweep + 1 &&
                    offlineRound != 0 && offlineRound <= leftAfter + 4;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 600;
    int vethRounds = 25;
    std::string arpRate = "200000";
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--veth-rounds" && i + 1 < argc)
            vethRounds = std::max(2, std::atoi(argv[++i]));
        else if (arg == "--arp-rate" && i + 1 < argc)
            arpRate = argv[++i];
        else
            seconds = std::max(30, std::atoi(argv[i]));
    }
    const auto body = [&] {
        // The watchers' databases in a folder of the run's own, not the user's.
        ScopedWorkDir work;
        int failed = 0;
        if (only.empty() || only == "loopback") {
            failed += WatchThousand(seconds);
            std::fflush(stdout);
        }
        if (only.empty() || only == "scrape") {
            failed += ScrapeTenThousand();
            std::fflush(stdout);
        }
        if (only.empty() || only == "veth") failed += WatchTenThousandOverVeth(vethRounds, arpRate);
        return failed == 0 ? 0 : 1;
    };
    // The namespaces, the veth pair and the devices go also when a run fails or is
    // interrupted.
    return testnet::NetNamespace::Supported() ? testnet::RunWithCleanup(body) : body();
}
