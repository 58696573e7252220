// The Fleet window over a store of many devices, on real files in a temporary folder:
//   opening the window until every row is listed and painted (target: <= 1 s);
//   each filter and each column's sort, both ways, first and again (target: <= 100 ms).
//   build-bench/bench/ui_fleet_window_bench [devices (65534)] [--repeat N (5)]
// Many sites in one PostgreSQL database (a server of the bench's own, on 127.34.6.2: run it
// in a network namespace of its own, e.g. unshare -n with lo up), each site's devices
// written by a writer of that site (targets: open <= 2 s, filters <= 200 ms):
//   ui_fleet_window_bench 20000 --sites 20 --postgres
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "inventory/fleet_store.h"
#include "spread.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"
#include "ui/fleet/fleet_table_model.h"
#include "ui/fleet/fleet_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Print(const char* what, const Spread& s) {
    std::printf("%-46s min %8.2f  median %8.2f  max %8.2f ms\n", what, s.min, s.median, s.max);
}

std::string SiteName(int site, int sites) {
    return sites == 1 ? std::string("site") : "site-" + std::to_string(site + 1);
}

DeviceInfo Reply(int n) {
    DeviceInfo d{};
    std::snprintf(d.ip_address, sizeof d.ip_address, "10.%d.%d.%d", (n >> 16) & 0xff,
                  (n >> 8) & 0xff, n & 0xff);
    std::snprintf(d.mac_address, sizeof d.mac_address, "02:00:00:%02x:%02x:%02x",
                  (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
    std::snprintf(d.model, sizeof d.model, "KV-%d", 100 + n % 7);
    // Four product types, one of them not configured; every third device behind.
    std::snprintf(d.product_type, sizeof d.product_type, "KV%d", n % 4);
    std::strcpy(d.sw_version, n % 3 ? "1.4.2" : "1.4.1");
    std::snprintf(d.serial_number, sizeof d.serial_number, "KV200-%08d", n);
    std::strcpy(d.up_time, "100");
    return d;
}

// Each site's devices by a writer of that site: devices n with n % sites == site.
void Fill(const std::string& location, int count, int sites) {
    for (int site = 0; site < sites; ++site) {
        FleetStore::Opened opened = FleetStore::Open({location, false, SiteName(site, sites)});
        if (!opened.store) {
            std::fprintf(stderr, "%s\n", opened.message.c_str());
            std::exit(1);
        }
        Sighting first{1800000000, {}, {{{0x0A000000u, 0x0AFFFFFFu}}}, true};
        for (int n = 1; n <= count; ++n)
            if (n % sites == site) first.replies.push_back(Reply(n));
        Sighting second = first;
        second.time += 60;
        // Every tenth device gone by the second round: offline.
        second.replies.clear();
        for (int n = 1; n <= count; ++n)
            if (n % sites == site && n % 10) second.replies.push_back(Reply(n));
        if (!opened.store->recordSighting(first) || !opened.store->recordSighting(second)) {
            std::fprintf(stderr, "could not fill the store: %s\n", opened.store->lastError().c_str());
            std::exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 65534;
    int repeat = 5;
    int sites = 1;
    bool postgres = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--sites") && i + 1 < argc)
            sites = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--postgres"))
            postgres = true;
        else
            count = std::atoi(argv[i]);
    }
    ScopedWorkDir dir;
    std::string store = (dir.root() / "fleet.db").string();
    std::unique_ptr<PgServer> server;
    if (postgres) {
        PgServerOptions options;
        options.address = "127.34.6.2";
        std::string why;
        server = PgServer::Start(options, &why);
        if (!server) {
            std::fprintf(stderr, "PostgreSQL: %s\n", why.c_str());
            return 1;
        }
        // Over TCP with a password, as a window on another host reaches it; the password
        // from PGPASSFILE, as Korvadesk takes it.
        const std::string db = server->createDatabase("fleet_bench");
        if (!server->exec("ALTER ROLE fleet_bench PASSWORD 'bench-pw'", "postgres", &why)) {
            std::fprintf(stderr, "PostgreSQL: %s\n", why.c_str());
            return 1;
        }
        const std::string pgpass = (dir.root() / "pgpass").string();
        ScopedWorkDir::writeFile(pgpass, server->address() + ":" + std::to_string(server->port()) +
                                             ":" + db + ":fleet_bench:bench-pw\n");
        ::chmod(pgpass.c_str(), 0600);
        ::setenv("PGPASSFILE", pgpass.c_str(), 1);
        store = server->uri(db, "fleet_bench");
    }
    ScopedWorkDir::writeFile(dir.root() / "setup.ini",
                             "[KV0]\nP_Type=1\nSwVer=1.4.2\n[KV1]\nP_Type=1\nSwVer=1.4.2\n"
                             "[KV2]\nP_Type=1\nSwVer=1.4.2\n");
    const auto filling = Clock::now();
    Fill(store, count, sites);
    std::printf("%d devices of %d sites in %s (written in %.0f ms)\n", count, sites,
                postgres ? "PostgreSQL" : "SQLite", MsSince(filling));

    std::vector<double> open;
    for (int r = 0; r < repeat; ++r) {
        const auto start = Clock::now();
        FleetWindow window(RecordingChoice{store, false},
                           ProfileFile((dir.root() / "setup.ini").string()), nullptr);
        window.show();
        while (!window.loaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        window.repaint();
        open.push_back(MsSince(start));
        if (window.model()->rowCount() != count) {
            std::fprintf(stderr, "listed %d of %d\n", window.model()->rowCount(), count);
            return 1;
        }
    }
    Print("open until every row is listed and painted", SpreadOf(open));

    FleetWindow window(RecordingChoice{store, false},
                       ProfileFile((dir.root() / "setup.ini").string()), nullptr);
    window.show();
    while (!window.loaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    auto* table = window.findChild<QTableView*>("fleetTable");
    auto* search = window.findChild<QLineEdit*>("fleetSearch");
    auto* state = window.findChild<QComboBox*>("stateFilter");
    auto* type = window.findChild<QComboBox*>("productTypeFilter");
    auto* outdated = window.findChild<QCheckBox*>("outdatedOnly");
    auto* site = window.findChild<QComboBox*>("siteFilter");
    auto* bySite = window.findChild<QCheckBox*>("barsBySite");
    const auto timed = [&](const std::function<void()>& step) {
        const auto start = Clock::now();
        step();
        table->repaint();
        return MsSince(start);
    };

    // Sorts: the first of each column and way works the order out, the next reuses it.
    std::vector<double> first, again;
    for (int c = 0; c < int(kFleetColumnCount); ++c)
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            first.push_back(timed([&] { table->sortByColumn(c, order); }));
            for (int r = 0; r < repeat; ++r) {
                table->sortByColumn((c + 1) % int(kFleetColumnCount), Qt::AscendingOrder);
                again.push_back(timed([&] { table->sortByColumn(c, order); }));
            }
        }
    Print("sort by a column, first time", SpreadOf(first));
    Print("sort by a column, again", SpreadOf(again));

    struct Filter {
        const char* what;
        std::function<void()> set;
        std::function<void()> unset;
    };
    const Filter filters[] = {
        {"search \"10.1.\" (a typed text)", [&] { search->setText("10.1."); },
         [&] { search->clear(); }},
        {"search \"zz\" (no row)", [&] { search->setText("zz"); }, [&] { search->clear(); }},
        {"state Offline", [&] { state->setCurrentIndex(2); }, [&] { state->setCurrentIndex(0); }},
        {"product type KV1", [&] { type->setCurrentIndex(type->findText("KV1")); },
         [&] { type->setCurrentIndex(0); }},
        {"outdated only", [&] { outdated->setChecked(true); }, [&] { outdated->setChecked(false); }},
        {"one site", [&] { site->setCurrentIndex(site->count() / 2); },
         [&] { site->setCurrentIndex(0); }},
        {"bars split by site", [&] { bySite->setChecked(true); window.repaint(); },
         [&] { bySite->setChecked(false); window.repaint(); }},
    };
    for (const Filter& filter : filters) {
        std::vector<double> set, unset;
        for (int r = 0; r < repeat; ++r) {
            set.push_back(timed(filter.set));
            unset.push_back(timed(filter.unset));
        }
        Print(filter.what, SpreadOf(set));
        Print("  and back to every row", SpreadOf(unset));
    }
    return 0;
}
