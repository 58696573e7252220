// 10,000 devices arriving at the main window, as a discovery run hands them over: a
// worker thread calls the real sink (a reply pane line, then add-device, each waiting
// until the window has done it) for a real MainDialog on the offscreen platform.
// A 10 ms timer on the UI thread measures how long the event loop is held up.
//
//   build-bench/bench/ui_add_devices_bench [devices]

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/message_box_service.h"
#include "support/temp_dir.h"
#include "ui/device_list_ctrl.h"
#include "ui/main_dialog.h"
#include "ui/ui_discovery_sink.h"
#include "ui/ui_handoff.h"
#include "ui/web_page_launcher.h"

namespace {

class SilentBoxes final : public MessageBoxService {
public:
    MessageAnswer show(const std::string&, const std::optional<std::string>&,
                       MessageButtons) override {
        return MessageAnswer::Ok;
    }
};

class NoLauncher final : public WebPageLauncher {
public:
    void launch(const std::string&) override {}
};

template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
    std::strncpy(field, text.c_str(), N - 1);
}

DeviceInfo MakeDevice(int i) {
    DeviceInfo device;
    const std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    Set(device.ip_address, ip);
    Set(device.model, "AP-" + std::to_string(i % 7));
    Set(device.mac_address,
        "00-1A-2B-3C-" + std::to_string(10 + i / 100) + "-" + std::to_string(10 + i % 90));
    Set(device.description, "Outdoor access point");
    Set(device.sw_version, "2.4." + std::to_string(i % 10));
    return device;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int devices = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;

    ScopedWorkDir dir;
    MainDialog window("Korvadesk", std::make_shared<SilentBoxes>(), std::make_shared<NoLauncher>(),
                      [] { return std::vector<std::string>{}; });
    window.show();

    auto handoff = std::make_shared<UiHandoff>(&window);
    auto sink = std::make_shared<UiDiscoverySink>(&window, handoff);

    // Event-loop probe: the longest gap between two ticks of a 10 ms timer.
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    std::vector<qint64> gaps;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        gaps.push_back(gap);
        longestGapMs = std::max(longestGapMs, gap);
    });

    std::atomic<bool> done{false};
    QElapsedTimer total;
    std::thread worker;
    QTimer::singleShot(0, [&] {
        sinceTick.start();
        probe.start(10);
        total.start();
        worker = std::thread([&] {
            for (int i = 0; i < devices; ++i) {
                const DeviceInfo device = MakeDevice(i);
                sink->appendPaneLine("> Device IP Address: " + std::string(device.ip_address) +
                                         ",  Port:14901.  196 bytes received.",
                                     true);
                sink->addDevice(device);
            }
            done = true;
        });
    });

    qint64 feedMs = 0;
    QTimer finish;
    QObject::connect(&finish, &QTimer::timeout, [&] {
        if (!done) return;
        if (feedMs == 0) feedMs = total.elapsed();
        // Let the last coalesced repaint happen before stopping.
        if (total.elapsed() < feedMs + 100) return;
        QCoreApplication::exit(0);  // quit() would ask the window to close first
    });
    finish.start(5);
    app.exec();
    worker.join();
    handoff->abandon();

    std::sort(gaps.begin(), gaps.end());
    const qint64 p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    std::printf("devices handed over      : %d (plus one pane line each)\n", devices);
    std::printf("rows listed, Total label : %d, %s\n", window.deviceList()->rowCount(),
                qPrintable(window.findChild<QWidget*>("totalCount")->property("text").toString()));
    std::printf("time to hand all over    : %lld ms (%.1f us per device)\n",
                static_cast<long long>(feedMs), 1000.0 * double(feedMs) / devices);
    std::printf("10 ms probe ticks        : %zu\n", gaps.size());
    std::printf("longest event-loop stall : %lld ms (tick gap; 99th percentile %lld ms)\n",
                static_cast<long long>(longestGapMs), static_cast<long long>(p99));
    return window.deviceList()->rowCount() == devices ? 0 : 1;
}
