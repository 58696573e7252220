// The fleet store's costs, on real files in a temporary folder:
//   recording a scan of 65,534 devices and of 1,000 devices into a fresh file, and again
//     when they are all known (targets: <= 0.5 s and <= 20 ms added to the scan);
//   a watch round of 10,000 devices in which nothing changed: time in the store and growth
//     of the file (targets: <= 10 ms, <= 1 KB);
//   1,000 devices watched every 5 s for a simulated 30 days, one device missing a round now
//     and then and every device rebooting once a day: size of the file (target: <= 50 MB);
//   the device list of 65,534 devices and the history of one device with 10,000 changes
//     (targets with process start: <= 200 ms and <= 50 ms), the list also as the real
//     `korvadesk-cli inventory --format json > /dev/null` process.
//   build-bench/bench/fleet_store_bench [--days N (30)] [--repeat N (5)]

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "inventory/fleet_store.h"
#include "spread.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

DeviceInfo Reply(int n, long upTime, const char* version = "1.4.2") {
    DeviceInfo d{};
    std::snprintf(d.ip_address, sizeof d.ip_address, "10.%d.%d.%d", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
    std::snprintf(d.mac_address, sizeof d.mac_address, "02:00:00:%02x:%02x:%02x", (n >> 16) & 0xff,
                  (n >> 8) & 0xff, n & 0xff);
    std::strcpy(d.model, "KV-200");
    std::strcpy(d.product_type, "KV");
    std::strcpy(d.hw_version, "B");
    std::snprintf(d.serial_number, sizeof d.serial_number, "KV200-%08d", n);
    std::strcpy(d.sw_version, version);
    std::strcpy(d.description, "stand-in device");
    std::strcpy(d.network_mode, "dhcp");
    std::snprintf(d.up_time, sizeof d.up_time, "%ld", upTime);
    return d;
}

Sighting Scan(StoreTime time, int count, long upTime) {
    Sighting s{time, {}, {{{0x0A000000u, 0x0AFFFFFFu}}}, true};
    s.replies.reserve(count);
    for (int n = 1; n <= count; ++n) s.replies.push_back(Reply(n, upTime));
    return s;
}

std::unique_ptr<FleetStore> Fresh(const fs::path& path) {
    fs::remove(path);
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
    FleetStore::Opened opened = FleetStore::Open({path.string(), false});
    if (!opened.store) {
        std::fprintf(stderr, "%s\n", opened.message.c_str());
        std::exit(1);
    }
    return std::move(opened.store);
}

// The file's own size once the journal is folded back into it.
std::uintmax_t Checkpointed(const fs::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return fs::file_size(path);
}

void Print(const char* what, const Spread& s, const char* unit) {
    std::printf("%-58s min %9.2f  median %9.2f  max %9.2f %s\n", what, s.min, s.median, s.max, unit);
}

void ScanFigures(const fs::path& path, int count, int repeat) {
    std::vector<double> fresh, known;
    for (int r = 0; r < repeat; ++r) {
        auto store = Fresh(path);
        const Sighting first = Scan(1000, count, 100);
        auto start = Clock::now();
        if (!store->recordSighting(first)) std::exit(1);
        fresh.push_back(MsSince(start));
        const Sighting again = Scan(1060, count, 160);
        start = Clock::now();
        if (!store->recordSighting(again)) std::exit(1);
        known.push_back(MsSince(start));
    }
    char line[128];
    std::snprintf(line, sizeof line, "scan of %d devices, all new", count);
    Print(line, SpreadOf(fresh), "ms");
    std::snprintf(line, sizeof line, "scan of %d devices, all known", count);
    Print(line, SpreadOf(known), "ms");
}

void WatchRoundFigures(const fs::path& path, int repeat) {
    constexpr int kDevices = 10000;
    auto store = Fresh(path);
    StoreTime t = 1000;
    for (int warm = 0; warm < 3; ++warm, t += 5) store->recordSighting(Scan(t, kDevices, t));
    std::vector<double> times;
    const std::uintmax_t before = Checkpointed(path);
    const int rounds = repeat * 10;
    for (int r = 0; r < rounds; ++r, t += 5) {
        Sighting round = Scan(t, kDevices, t);
        round.markSilentOffline = false;
        const auto start = Clock::now();
        if (!store->recordSighting(round)) std::exit(1);
        times.push_back(MsSince(start));
    }
    const std::uintmax_t after = Checkpointed(path);
    Print("watch round of 10000 devices, nothing changed", SpreadOf(times), "ms");
    std::printf("%-58s %.1f bytes a round (%d rounds, file %ju bytes)\n", "  growth of the file",
                static_cast<double>(after - before) / rounds, rounds, after);
}

void ThirtyDays(const fs::path& path, int days) {
    constexpr int kDevices = 1000;
    constexpr StoreTime kRound = 5;
    auto store = Fresh(path);
    std::mt19937 random(1);
    const StoreTime end = static_cast<StoreTime>(days) * 86400;
    std::vector<long> bootAt(kDevices + 1, 0);
    Sighting round{0, {}, {{{0x0A000000u, 0x0AFFFFFFu}}}, false};
    round.replies.reserve(kDevices);
    const auto start = Clock::now();
    long rounds = 0;
    for (StoreTime t = 0; t < end; t += kRound, ++rounds) {
        round.time = t;
        round.replies.clear();
        // One device in a hundred rounds misses one; each reboots about once a day.
        const int missing = random() % 100 == 0 ? 1 + static_cast<int>(random() % kDevices) : 0;
        for (int n = 1; n <= kDevices; ++n) {
            if (random() % (86400 / kRound) == 0) bootAt[n] = t;
            if (n == missing) continue;
            round.replies.push_back(Reply(n, t - bootAt[n], t < end / 2 ? "1.4.2" : "1.5.0"));
        }
        if (!store->recordSighting(round)) std::exit(1);
        if (t % (7 * 86400) == 0) store->prune(t, kDefaultKeepDays);
    }
    const double seconds = MsSince(start) / 1000;
    std::printf("%-58s %.1f MB (%ld rounds in %.0f s, %.2f ms a round)\n",
                ("1000 devices every 5 s for " + std::to_string(days) + " days").c_str(),
                static_cast<double>(Checkpointed(path)) / 1e6, rounds, seconds, seconds * 1000 / rounds);
    std::printf("%-58s %zu spans, %zu changes\n", "  held", store->presence("", 0).size(),
                store->changes("", 0).size());
}

// One run of the command an operator types, start to exit, in dir (its setup.ini) with its
// output thrown away.
double CliInventoryMs(const fs::path& dir, const fs::path& database) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) ::setenv(name, dir.c_str(), 1);
        ::execl(testpaths::kCliBin, testpaths::kCliBin, "--database", database.c_str(), "inventory",
                "--format", "json", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    const double ms = MsSince(start);
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "korvadesk-cli inventory failed (status %d)\n", status);
        std::exit(1);
    }
    return ms;
}

void QueryFigures(const fs::path& path, int repeat) {
    {
        auto store = Fresh(path);
        store->recordSighting(Scan(1000, 65534, 100));
        store->recordSighting(Scan(1060, 65534, 160));
    }
    std::vector<double> list, open;
    std::size_t rows = 0;
    for (int r = 0; r < repeat; ++r) {
        const auto start = Clock::now();
        FleetStore::Opened opened = FleetStore::Open({path.string(), true});
        open.push_back(MsSince(start));
        rows = opened.store->devices({}).size();
        list.push_back(MsSince(start));
    }
    Print("open read-only", SpreadOf(open), "ms");
    Print(("device list of " + std::to_string(rows) + " devices (open included)").c_str(), SpreadOf(list), "ms");

    // Every device configured and outdated, the dearer path of the listing.
    {
        FILE* setup = std::fopen((path.parent_path() / "setup.ini").c_str(), "w");
        if (!setup) std::exit(1);
        std::fputs("[ProductType]\nCount=1\nkey0=KV\n[KV]\nP_Type=1\nSwVer=1.5.0\nHwVer=B\n"
                   "ServerIP=127.0.0.1\nUserName=u\nFileType=1\nFileName=f.bin\n",
                   setup);
        std::fclose(setup);
    }
    std::vector<double> cli;
    CliInventoryMs(path.parent_path(), path);  // the program and the file in the page cache
    for (int r = 0; r < repeat; ++r) cli.push_back(CliInventoryMs(path.parent_path(), path));
    Print(("korvadesk-cli inventory --format json, " + std::to_string(rows) + " devices").c_str(),
          SpreadOf(cli), "ms");

    auto store = Fresh(path);
    for (int i = 0; i < 10000; ++i) {
        // One device whose version flips every sighting, among 1,000 others.
        Sighting s{1000 + i * 5L, {Reply(1, 100 + i * 5L, i % 2 ? "2.0" : "1.0")}, {}, false};
        if (i % 100 == 0)
            for (int n = 2; n <= 1000; ++n) s.replies.push_back(Reply(n, 100 + i * 5L));
        store->recordSighting(s);
    }
    store.reset();
    std::vector<double> history;
    std::size_t changes = 0;
    for (int r = 0; r < repeat; ++r) {
        const auto start = Clock::now();
        FleetStore::Opened opened = FleetStore::Open({path.string(), true});
        const auto key = opened.store->device("10.0.0.1")->key;
        changes = opened.store->changes(key, 0).size();
        opened.store->presence(key, 0);
        opened.store->runs(key, 0);
        history.push_back(MsSince(start));
    }
    Print(("history of one device, " + std::to_string(changes) + " changes (open included)").c_str(),
          SpreadOf(history), "ms");
}

}  // namespace

int main(int argc, char** argv) {
    int days = 30;
    int repeat = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--days") == 0) days = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::atoi(argv[i + 1]);
    }
    ScopedWorkDir dir;
    const fs::path path = dir.root() / "fleet.db";
    ScanFigures(path, 65534, repeat);
    ScanFigures(path, 1000, repeat);
    WatchRoundFigures(path, repeat);
    QueryFigures(path, repeat);
    if (days > 0) ThirtyDays(path, days);
    return 0;
}
