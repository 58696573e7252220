// The Fleet window with "Refresh every 5 s" over 10,000 stand-in devices on 127.144.0.0/18,
// as an operator leaves it open: how long the window's thread is held (the lag of a 10 ms
// timer on its event loop; target: never over 50 ms) and whether its memory stays flat
// (resident size each minute; target: flat over 10 minutes). 100 devices go down after a
// third of the run and come back after two thirds, so rows change state on the way.
//
// Binds 127.144.0.1 and 10,000 addresses after it: run it in a namespace of its own, e.g.
//   unshare -n sh -c 'ip link set lo up; build-release/bench/ui_fleet_refresh_bench
//       [--minutes M (10)] [--devices N (10000)] [--every S (5)]'
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/address.h"
#include "support/device_fleet.h"
#include "support/temp_dir.h"
#include "ui/fleet/fleet_table_model.h"
#include "ui/fleet/fleet_window.h"

namespace {

constexpr std::uint32_t kLocal = 0x7F900001;  // 127.144.0.1
constexpr int kTickMs = 10;
constexpr double kStallMs = 50;
constexpr int kTakenDown = 100;

long RssKib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int Online(const FleetTableModel& model) {
    int online = 0;
    for (const std::size_t i : model.shown())
        if (model.rows().row(i).state == StoredState::Online) ++online;
    return online;
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    double minutes = 10;
    int devices = 10000;
    int every = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--minutes"))
            minutes = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--devices"))
            devices = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--every"))
            every = std::atoi(argv[++i]);
    }
    const std::uint32_t first = kLocal + 1;
    const std::uint32_t last = first + std::uint32_t(devices) - 1;
    const std::uint32_t downFirst = last - kTakenDown + 1;

    ScopedWorkDir dir;
    ScopedWorkDir::writeFile(dir.root() / "setup.ini",
                             "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\nStartIP=" +
                                 NumberToAddress(first) + "\r\nEndIP=" + NumberToAddress(last) +
                                 "\r\nLOCALIP_INTERFACE=" + NumberToAddress(kLocal) + "\r\n");
    DeviceFleet::Options quiet;
    quiet.record = false;
    DeviceFleet steady(NumberToAddress(first) + "-" + NumberToAddress(downFirst - 1), {}, quiet);
    auto down =
        std::make_unique<DeviceFleet>(NumberToAddress(downFirst) + "-" + NumberToAddress(last),
                                      std::vector<std::string>{}, quiet);

    FleetWindow window(RecordingChoice{(dir.root() / "fleet.db").string(), false},
                       ProfileFile((dir.root() / "setup.ini").string()), nullptr);
    window.show();
    while (!window.loaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    window.findChild<QSpinBox*>("fleetRefreshSeconds")->setValue(every);
    window.findChild<QCheckBox*>("fleetRefresh")->setChecked(true);
    if (!window.refreshing()) {
        std::fprintf(stderr, "the refresh did not start\n");
        return 1;
    }
    std::printf("%d devices, refresh every %d s, %.1f minutes\n", devices, every, minutes);

    // The event loop's lag: how late each 10 ms tick comes, counted in 0.1 ms steps into a
    // table made up front, so that measuring adds nothing to the memory measured.
    constexpr std::size_t kSteps = 10000;  // up to 1 s; a longer lag counts in the last step
    std::vector<std::uint64_t> lagSteps(kSteps + 1, 0);
    std::uint64_t ticks = 0;
    double worst = 0, worstThisMinute = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double lag = std::max(0.0, double(sinceTick.nsecsElapsed()) / 1e6 - kTickMs);
        sinceTick.restart();
        ++lagSteps[std::min(kSteps, std::size_t(lag * 10))];
        ++ticks;
        worst = std::max(worst, lag);
        worstThisMinute = std::max(worstThisMinute, lag);
    });
    tick.start(kTickMs);

    quint64 rounds = 0;
    QObject::connect(&window, &FleetWindow::rowsRefreshed, [&](quint64 round) { rounds = round; });

    const long totalMs = long(minutes * 60 * 1000);
    std::vector<long> rss;
    QElapsedTimer run;
    run.start();
    bool wentDown = false, cameBack = false;
    long nextMinute = 60 * 1000;
    while (run.elapsed() < totalMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!wentDown && run.elapsed() > totalMs / 3) {
            down.reset();
            wentDown = true;
        }
        if (!cameBack && run.elapsed() > 2 * totalMs / 3) {
            down = std::make_unique<DeviceFleet>(
                NumberToAddress(downFirst) + "-" + NumberToAddress(last),
                std::vector<std::string>{}, quiet);
            cameBack = true;
        }
        if (run.elapsed() >= nextMinute || run.elapsed() >= totalMs) {
            rss.push_back(RssKib());
            std::printf(
                "  %5.1f min  round %4llu  online %5d of %5d  RSS %7ld KiB  worst lag %6.1f ms\n",
                double(run.elapsed()) / 60000.0, static_cast<unsigned long long>(rounds),
                Online(*window.model()), window.model()->rowCount(), rss.back(), worstThisMinute);
            std::fflush(stdout);
            worstThisMinute = 0;
            nextMinute += 60 * 1000;
        }
    }
    tick.stop();

    QElapsedTimer stopping;
    stopping.start();
    window.findChild<QCheckBox*>("fleetRefresh")->setChecked(false);
    const double stopMs = double(stopping.nsecsElapsed()) / 1e6;

    // The lag below which this share of the ticks came.
    const auto at = [&](double share) {
        std::uint64_t seen = 0;
        for (std::size_t step = 0; step <= kSteps; ++step) {
            seen += lagSteps[step];
            if (double(seen) >= share * double(ticks)) return double(step + 1) / 10;
        }
        return double(kSteps) / 10;
    };
    std::uint64_t stalls = 0;
    for (std::size_t step = std::size_t(kStallMs * 10); step <= kSteps; ++step)
        stalls += lagSteps[step];
    std::printf(
        "event loop lag over %llu ticks: median < %.1f ms, p99 < %.1f ms, p99.9 < %.1f ms, "
        "max %.1f ms; %.0f ms or more: %llu\n",
        static_cast<unsigned long long>(ticks), at(0.5), at(0.99), at(0.999), worst, kStallMs,
        static_cast<unsigned long long>(stalls));
    if (rss.size() >= 2)
        std::printf(
            "RSS after the first minute %ld KiB, at the end %ld KiB (%+ld KiB), most %ld KiB\n",
            rss.front(), rss.back(), rss.back() - rss.front(),
            *std::max_element(rss.begin(), rss.end()));
    std::printf("rounds %llu; turning it off took %.1f ms\n",
                static_cast<unsigned long long>(rounds), stopMs);
    return stalls == 0 ? 0 : 2;
}
