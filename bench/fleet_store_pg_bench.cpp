// The fleet store on PostgreSQL: a site's watch round written into a server of the bench's
// own (initdb in a temporary folder, its socket there and 127.34.9.1; as nobody under
// root), the way a site's watcher writes it:
//   the first round of N devices (all new), rounds in which nothing changed, and rounds in
//   which one device in a hundred changed its version;
//   S sites writing their rounds at once (one connection each).
// Run it in a namespace of its own:
//   unshare -n sh -c 'ip link set lo up; build-bench/bench/fleet_store_pg_bench [--devices N (1000)]
//     [--rounds N (20)] [--sites N (4)] [--tcp]'

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "inventory/fleet_store.h"
#include "spread.h"
#include "support/pg_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

DeviceInfo Reply(int site, int n, long upTime, const char* version) {
    DeviceInfo d{};
    std::snprintf(d.ip_address, sizeof d.ip_address, "10.%d.%d.%d", site & 0xff, (n >> 8) & 0xff, n & 0xff);
    std::snprintf(d.mac_address, sizeof d.mac_address, "02:%02x:00:00:%02x:%02x", site & 0xff, (n >> 8) & 0xff,
                  n & 0xff);
    std::strcpy(d.model, "KV-200");
    std::strcpy(d.product_type, "KV");
    std::snprintf(d.serial_number, sizeof d.serial_number, "KV200-%08d", n);
    std::strcpy(d.sw_version, version);
    std::snprintf(d.up_time, sizeof d.up_time, "%ld", upTime);
    return d;
}

Sighting Round(int site, StoreTime time, int devices, int changedEvery) {
    Sighting s{time, {}, {{{0x0A000000u, 0x0AFFFFFFu}}}, false};
    for (int n = 1; n <= devices; ++n) {
        const bool changed = changedEvery > 0 && n % changedEvery == 0;
        s.replies.push_back(Reply(site, n, time, changed ? std::to_string(time).c_str() : "1.4.2"));
    }
    return s;
}

void Print(const char* what, const Spread& s) {
    std::printf("%-58s min %8.2f  median %8.2f  max %8.2f ms\n", what, s.min, s.median, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    int devices = 1000, rounds = 20, sites = 4;
    bool tcp = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--devices" && i + 1 < argc) devices = std::atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (a == "--sites" && i + 1 < argc) sites = std::atoi(argv[++i]);
        else if (a == "--tcp") tcp = true;
    }
    PgServerOptions options;
    options.address = "127.34.9.1";
    options.hbaLines = {"host all all 127.0.0.0/8 trust"};
    std::string why;
    auto server = PgServer::Start(options, &why);
    if (!server) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const std::string db = server->createDatabase("bench");
    const std::string location =
        tcp ? server->uri(db, "bench") : server->socketConninfo(db, "bench");
    std::printf("PostgreSQL over %s, %d devices a site\n", tcp ? "TCP (127.34.9.1)" : "its Unix socket", devices);

    {
        FleetStore::Opened opened = FleetStore::Open({location, false, "site-0"});
        if (!opened.store) {
            std::fprintf(stderr, "%s\n", opened.message.c_str());
            return 1;
        }
        FleetStore& store = *opened.store;
        StoreTime t = 1000;
        auto start = Clock::now();
        store.recordSighting(Round(0, t, devices, 0));
        std::printf("%-58s %8.2f ms\n", "first round, all new", MsSince(start));
        std::vector<double> same, some;
        for (int r = 0; r < rounds; ++r) {
            t += 5;
            start = Clock::now();
            if (!store.recordSighting(Round(0, t, devices, 0))) return 1;
            same.push_back(MsSince(start));
        }
        for (int r = 0; r < rounds; ++r) {
            t += 5;
            start = Clock::now();
            if (!store.recordSighting(Round(0, t, devices, 100))) return 1;
            some.push_back(MsSince(start));
        }
        Print("round, nothing changed", SpreadOf(same));
        Print("round, one device in 100 changed", SpreadOf(some));
    }

    std::vector<std::vector<double>> times(static_cast<std::size_t>(sites));
    std::vector<std::thread> writers;
    for (int s = 1; s <= sites; ++s)
        writers.emplace_back([&, s] {
            FleetStore::Opened opened = FleetStore::Open({location, false, "site-" + std::to_string(s)});
            if (!opened.store) return;
            StoreTime t = 1000;
            opened.store->recordSighting(Round(s, t, devices, 0));
            for (int r = 0; r < rounds; ++r) {
                t += 5;
                const auto start = Clock::now();
                opened.store->recordSighting(Round(s, t, devices, 100));
                times[static_cast<std::size_t>(s - 1)].push_back(MsSince(start));
            }
        });
    for (auto& w : writers) w.join();
    std::vector<double> all;
    for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
    char line[96];
    std::snprintf(line, sizeof line, "%d sites at once, each round (1 in 100 changed)", sites);
    Print(line, SpreadOf(all));
    std::printf("%-58s %s bytes\n", "database size",
                server->query("SELECT pg_database_size(current_database())", db).c_str());
    return 0;
}
