// korvadesk-cli watch against stand-in fleets on loopback, as an operator runs it:
//  1. 1,000 devices on 127.89.0.0/22 watched every 5 s for SECONDS (default 600): CPU per
//     round (all the watcher's threads), memory at the first and the last round, and every
//     event checked against a script that takes 9 devices down, brings them back on
//     another version (restarted) and moves one device to another address.
//  2. 10,000 devices on 127.90.0.0/18: how long a /metrics scrape takes (30 scrapes).
//
// Binds 127.89.0.1 and 127.90.0.1 (ports 14902 and 9749): run it in a namespace of its
// own, e.g.
//   unshare -n sh -c 'ip link set lo up; build-bench/bench/watch_fleet_bench [SECONDS]'

#include <signal.h>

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
         "--every", "5", "--offline-after", "2", "--format", "jsonl", "--metrics", "127.89.0.1"});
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

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(30, std::atoi(argv[1])) : 600;
    const int first = WatchThousand(seconds);
    std::fflush(stdout);
    const int second = ScrapeTenThousand();
    return first == 0 && second == 0 ? 0 : 1;
}
