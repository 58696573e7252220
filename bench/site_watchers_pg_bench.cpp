// Many sites, one PostgreSQL: SITES site watchers (korvadesk-cli watch, each in a network
// namespace of its own with DEVICES stand-ins on its loopback) write into one server of
// the bench's own every 5 s for MINUTES; the server is reached by its Unix socket in a
// shared folder. Each site also has 10 stand-ins that the bench starts again on a new
// version now and then (10 version changes a time), once while the server is stopped.
// The server is stopped for a fifth of the run (2 minutes of 10) and started again.
//
// Reported: each site's median and 99th percentile write time of a round (the watchers'
// korvadesk_store_write_seconds), the server's CPU (all its processes) and the database's
// size; checked: every version change arrived once, in order, the queues emptied, and no
// change or span is there twice.
//
// Needs root (namespaces):
//   build-bench/bench/site_watchers_pg_bench [--sites N (20)] [--devices N (1000)]
//       [--minutes M (2)] [--no-outage]

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/device_fleet.h"
#include "support/http_get.h"
#include "support/net_namespace.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kChangers = 10;

std::string Address(int n) {  // 127.60.0.0 + n
    return "127.60." + std::to_string(n / 256) + "." + std::to_string(n % 256);
}

// The site's stand-ins from 127.60.0.2, the ones that change right after them.
std::string DeviceRange(int devices) {
    return Address(2) + "-" + Address(1 + devices);
}
std::string ChangerRange(int devices) {
    return Address(2 + devices) + "-" + Address(1 + devices + kChangers);
}

// The CPU seconds of a process and (when it is the server) its children, living and reaped.
double ProcessCpuSeconds(pid_t pid, bool withChildren) {
    const double tick = double(::sysconf(_SC_CLK_TCK));
    auto read = [&](const std::string& path, pid_t* parent) -> double {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        std::vector<std::string> f;
        while (rest >> field) f.push_back(field);
        // After the name: state(0) ppid(1) ... utime(11) stime(12) cutime(13) cstime(14)
        if (f.size() < 15) return 0;
        if (parent) *parent = static_cast<pid_t>(std::atol(f[1].c_str()));
        double t = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
        if (withChildren && !parent) t += std::atof(f[13].c_str()) + std::atof(f[14].c_str());
        return t / tick;
    };
    double total = read("/proc/" + std::to_string(pid) + "/stat", nullptr);
    if (!withChildren) return total;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t parent = 0;
        const double t = read(entry.path().string() + "/stat", &parent);
        if (parent == pid) total += t;
    }
    return total;
}

double MetricValue(const std::string& text, const std::string& name) {
    const auto at = text.find("\n" + name + " ");
    if (at == std::string::npos) return -1;
    return std::atof(text.c_str() + at + name.size() + 2);
}

struct Site {
    std::unique_ptr<testnet::NetNamespace> ns;
    std::unique_ptr<DeviceFleet> devices;
    std::unique_ptr<DeviceFleet> changers;
    std::unique_ptr<testnet::ChildProcess> watcher;
    std::string name;
};

std::unique_ptr<DeviceFleet> Changers(const Site& site, int devices, int version) {
    DeviceFleetOptions options;
    options.netns = site.ns->name();
    options.record = false;
    return std::make_unique<DeviceFleet>(ChangerRange(devices),
                                         std::vector<std::string>{"--sw-version", "9." + std::to_string(version)},
                                         options);
}

std::string Scrape(const Site& site) {
    auto inside = site.ns->enter();
    return testnet::HttpGet("http://127.60.0.1:9749/metrics").body;
}

int Run(int sites, int devices, double minutes, bool outage) {
    // The run's scratch folder (TMPDIR) holds the server's, which the server's own user
    // (nobody, under root) must pass through.
    if (const char* scratch = std::getenv("TMPDIR")) ::chmod(scratch, 0711);
    PgServerOptions options;
    options.address = "127.34.12.1";
    std::string why;
    auto server = PgServer::Start(options, &why);
    if (!server) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    ScopedWorkDir dir;
    const std::string db = server->createDatabase("fleet_owner");
    const std::string location = server->socketConninfo(db, "fleet_owner");
    const auto init = testnet::RunCommand({testpaths::kCliBin, "database", "init", location}, 60s);
    if (init.exitCode != 0) {
        std::fprintf(stderr, "database init: %s\n", init.err.c_str());
        return 1;
    }

    std::vector<Site> all(static_cast<std::size_t>(sites));
    int version = 1;
    for (int i = 0; i < sites; ++i) {
        Site& site = all[static_cast<std::size_t>(i)];
        site.name = "site-" + std::to_string(i + 1);
        site.ns = std::make_unique<testnet::NetNamespace>("sw" + std::to_string(i));
        DeviceFleetOptions fleet;
        fleet.netns = site.ns->name();
        fleet.record = false;
        fleet.readyTimeout = 60s;
        site.devices = std::make_unique<DeviceFleet>(DeviceRange(devices), std::vector<std::string>{}, fleet);
        site.changers = Changers(site, devices, version);
    }
    const auto started = Clock::now();
    for (Site& site : all) {
        // Every site's home folder is the bench's: each keeps its queue-SITE.db there.
        site.watcher = site.ns->spawn({testpaths::kCliBin, "--database", location, "watch", "--unicast", Address(2),
                                       Address(1 + devices + kChangers), "--interface", "127.60.0.1", "--every", "5", "--site", site.name,
                                       "--format", "jsonl", "--metrics", "127.60.0.1:9749", "--discover-every", "1"});
    }
    std::printf("%d sites x %d stand-ins (+%d that change) each in a namespace of its own, one PostgreSQL "
                "(socket), rounds every 5 s for %.1f min%s\n",
                sites, devices, kChangers, minutes,
                outage ? ", the server stopped for a fifth of it" : "");
    std::fflush(stdout);

    const auto total = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
    const auto outageAt = started + total * 3 / 10;
    const auto outageEnd = outageAt + total / 5;
    // Version changes: at a tenth of the run, during the outage, and after it.
    std::vector<Clock::time_point> changesAt = {started + total / 10, outageAt + total / 10, outageEnd + total / 10};
    if (!outage) changesAt = {started + total / 10, started + total * 4 / 10, started + total * 7 / 10};
    std::size_t nextChange = 0;
    bool stopped = false, resumed = false;
    double serverCpu = 0;
    double cpuMark = ProcessCpuSeconds(server->pid(), true);
    Clock::time_point stoppedAt{}, resumedAt{}, drainedAt{}, nextLook{};
    std::string during;
    while (Clock::now() < started + total) {
        const auto now = Clock::now();
        if (nextChange < changesAt.size() && now >= changesAt[nextChange]) {
            ++version;
            for (Site& site : all) {
                site.changers.reset();
                site.changers = Changers(site, devices, version);
            }
            ++nextChange;
        }
        if (outage && !stopped && now >= outageAt) {
            serverCpu += ProcessCpuSeconds(server->pid(), true) - cpuMark;
            server->pause();
            stopped = true;
            stoppedAt = Clock::now();
        }
        if (outage && stopped && !resumed && now >= outageEnd) {
            during = Scrape(all.front());
            if (!server->resume()) {
                std::fprintf(stderr, "the server did not start again\n");
                return 1;
            }
            cpuMark = ProcessCpuSeconds(server->pid(), true);
            resumed = true;
            resumedAt = Clock::now();
        }
        if (resumed && drainedAt == Clock::time_point{} && now >= nextLook) {
            nextLook = now + 500ms;
            bool empty = true;
            for (const Site& site : all) {
                const std::string m = Scrape(site);
                empty = empty && MetricValue(m, "korvadesk_store_up") == 1 &&
                        MetricValue(m, "korvadesk_store_queue_length") == 0;
                if (!empty) break;
            }
            if (empty) drainedAt = Clock::now();
        }
        std::this_thread::sleep_for(100ms);
    }
    // Every queue written: each site's metrics say so.
    const auto drainDeadline = Clock::now() + 120s;
    for (Site& site : all) {
        for (;;) {
            const std::string m = Scrape(site);
            if (MetricValue(m, "korvadesk_store_up") == 1 && MetricValue(m, "korvadesk_store_queue_length") == 0) break;
            if (Clock::now() > drainDeadline) {
                std::fprintf(stderr, "%s: the queue did not empty:\n%s\n", site.name.c_str(), m.c_str());
                return 1;
            }
            std::this_thread::sleep_for(200ms);
        }
    }
    if (drainedAt == Clock::time_point{}) drainedAt = Clock::now();
    std::vector<double> medians, p99s;
    double writes = 0;
    for (Site& site : all) {
        const std::string m = Scrape(site);
        const auto q = [&](const char* quantile) {
            return MetricValue(m, std::string("korvadesk_store_write_seconds{quantile=\"") + quantile + "\"}") * 1000;
        };
        medians.push_back(q("0.5"));
        p99s.push_back(q("0.99"));
        writes += MetricValue(m, "korvadesk_store_write_seconds_count");
    }
    serverCpu += ProcessCpuSeconds(server->pid(), true) - cpuMark;
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    for (Site& site : all) site.watcher->stop(10s);

    std::sort(medians.begin(), medians.end());
    std::sort(p99s.begin(), p99s.end());
    std::printf("  round write per site: median of the sites' medians %.2f ms (lowest %.2f, highest %.2f); "
                "99th percentile highest %.2f ms; %.0f writes at once\n",
                medians[medians.size() / 2], medians.front(), medians.back(), p99s.back(), writes);
    const double up = wall - (resumed ? std::chrono::duration<double>(resumedAt - stoppedAt).count() : 0);
    std::printf("  server CPU: %.1f s in %.0f s up (%.1f %% of one core)\n", serverCpu, up, 100 * serverCpu / up);
    const auto q = [&](const std::string& sql) { return server->query(sql, db); };
    std::printf("  database size: %s (%s devices, %s changes, %s spans, %s runs)\n",
                q("SELECT pg_size_pretty(pg_database_size(current_database()))").c_str(),
                q("SELECT count(*) FROM devices").c_str(), q("SELECT count(*) FROM changes").c_str(),
                q("SELECT count(*) FROM presence").c_str(), q("SELECT count(*) FROM runs").c_str());
    if (resumed)
        std::printf("  outage: %.0f s; site-1 held %.0f queued writes at its end; every queue empty %.1f s after "
                    "the server was back\n",
                    std::chrono::duration<double>(resumedAt - stoppedAt).count(),
                    MetricValue(during, "korvadesk_store_queue_length"),
                    std::chrono::duration<double>(drainedAt - resumedAt).count());

    // Every version change once per changing device and site, in order, nothing twice.
    int failed = 0;
    const std::string expected = std::to_string(sites * kChangers * (version - 1));
    const std::string got = q("SELECT count(*) FROM changes WHERE field = 'sw_version'::bytea");
    const std::string twice =
        q("SELECT count(*) FROM (SELECT 1 FROM changes GROUP BY site, device, time, field, old, new "
          "HAVING count(*) > 1) x");
    const std::string disorder = q("SELECT count(*) FROM changes a JOIN changes b ON a.site = b.site AND a.id < b.id "
                                   "AND a.time > b.time");
    const std::string overlap = q("SELECT count(*) FROM presence a JOIN presence b ON a.device = b.device "
                                  "AND a.id < b.id AND a.to_time > b.from_time");
    const std::string openRuns = q("SELECT count(*) FROM runs WHERE \"end\" = 0");
    std::printf("  version changes: %s of %s; twice: %s; out of order: %s; overlapping spans: %s; runs not "
                "ended: %s\n",
                got.c_str(), expected.c_str(), twice.c_str(), disorder.c_str(), overlap.c_str(), openRuns.c_str());
    if (got != expected || twice != "0" || disorder != "0" || overlap != "0" || openRuns != "0") failed = 1;
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    int sites = 20, devices = 1000;
    double minutes = 2;
    bool outage = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sites" && i + 1 < argc) sites = std::max(1, std::atoi(argv[++i]));
        else if (a == "--devices" && i + 1 < argc) devices = std::clamp(std::atoi(argv[++i]), 1, 60000);
        else if (a == "--minutes" && i + 1 < argc) minutes = std::max(0.5, std::atof(argv[++i]));
        else if (a == "--no-outage") outage = false;
    }
    std::string why;
    if (!testnet::NetNamespace::Supported(&why)) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    if (PgServer::MissingPrograms()) {
        std::printf("skipped: PostgreSQL is not installed\n");
        return 0;
    }
    return testnet::RunWithCleanup([&] { return Run(sites, devices, minutes, outage); });
}
