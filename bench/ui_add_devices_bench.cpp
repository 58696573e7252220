// Devices arriving at the main window, measured as the operator sees them.
//
//   ui_add_devices_bench [--scan | --feed] [--frames DIR [--frame-ms N]] [--sample-ms N]
//                        [devices]              (default: --scan, 100 ms, 3 ms, 10000)
//
// --scan  the real path: the window's Scan in unicast mode against a stand-in fleet on
//         127.12.0.0/16 (scan interface 127.12.0.1), the scanning dialog open until
//         every device is listed both there and in the window. Binds 127.12.0.1:14902:
//         run it in a network namespace of its own (unshare -n, lo up).
// --feed  a worker hands the devices to the real sink (a reply pane line, then
//         add-device, each waiting until the window has taken it), as a run does.
//
// Reported: the longest event-loop stall (gap between ticks of a 10 ms timer), the
// longest interval without a repaint of the Total label, the device list and the
// message pane while devices arrive, whether any of the three was ever seen blank on
// screen (the window's pixels under it, sampled every few milliseconds, once it has
// shown something), the longest gap between arrivals and between any two hand-offs
// (arrivals pausing while hand-offs go on is the devices' doing, not the window's), and
// memory. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (e.g.
// xcb under Xvfb).
// --frames DIR saves what the screen showed every 100 ms (--frame-ms N) while devices
// arrived, as DIR/frame-NNN-Tms.png (taken in memory during the run, written after it).

#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "app/message_box_service.h"
#include "discovery/arrival_queue.h"
#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "inventory/recording_choice.h"
#include "inventory/run_origin.h"
#include "support/device_field.h"
#include "support/device_fleet.h"
#include "support/no_launcher.h"
#include "support/temp_dir.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/main_window/window_recording.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/main_window/ui_discovery_sink.h"
#include "ui/platform/ui_handoff.h"

#include "spread.h"

namespace {

constexpr char kScanInterface[] = "127.12.0.1";
// At most this many devices in one stand-in process (each holds a UDP and a TCP socket
// per device), under this file limit.
constexpr int kDevicesPerFleet = 9000;
constexpr rlim_t kFileLimit = 20000;
constexpr qint64 kGiveUpMs = 60000;
// How often the screen under the Total label is looked at (--sample-ms).
qint64 g_sampleMs = 3;

class SilentBoxes final : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>&,
                       MessageButtons) override {
        std::fprintf(stderr, "message box: %s\n", text.c_str());
        return MessageAnswer::Ok;
    }
};

DeviceInfo MakeDevice(int i) {
    DeviceInfo device;
    SetField(device.ip_address, NumberToAddress(AddressToNumber(kScanInterface) + 1 + i));
    SetField(device.model, "AP-" + std::to_string(i % 7));
    SetField(device.mac_address,
             "00-1A-2B-3C-" + std::to_string(10 + i / 100) + "-" + std::to_string(10 + i % 90));
    SetField(device.description, "Outdoor access point");
    SetField(device.sw_version, "2.4." + std::to_string(i % 10));
    return device;
}

long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The process's CPU (user and system), all threads.
double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// CPU the benchmark spends on its own screen samples and frames (window thread).
double g_sampleCpuMs = 0;

// Bytes the heap has handed out and not taken back (allocator overhead included), all
// arenas; what freed memory the process keeps resident is left out.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Paint events of a widget, with the time of each.
class PaintLog : public QObject {
public:
    PaintLog(QWidget* widget, const QElapsedTimer& clock) : m_clock(clock) {
        widget->installEventFilter(this);
    }
    std::vector<qint64> times;

    // The longest stretch in [from, to] without a paint.
    qint64 longestGap(qint64 from, qint64 to) const {
        qint64 last = from, longest = 0;
        for (qint64 t : times) {
            if (t < from) continue;
            if (t > to) break;
            longest = std::max(longest, t - last);
            last = t;
        }
        return std::max(longest, to - last);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) times.push_back(m_clock.elapsed());
        return false;
    }

private:
    const QElapsedTimer& m_clock;
};

struct Run {
    QElapsedTimer clock;
    qint64 firstArrival = -1;   // first record in the DeviceTable
    qint64 lastArrival = -1;    // last record in the DeviceTable
    qint64 sweepDone = -1;      // every request sent (scan only)
    qint64 allListed = -1;      // every row and the Total count shown
    qint64 allDiscovered = -1;  // every line in the scanning dialog (scan only)
    qint64 longestTickGap = 0;
    qint64 longestArrivalGap = 0;  // between two growths of the DeviceTable
    qint64 lastHandoff = -1;
    qint64 longestHandoffGap = 0;  // between two hand-offs of any kind (first to last arrival)
    std::size_t lastSize = 0;
    qint64 lastGrowth = -1;
    // Growths of the DeviceTable not yet shown by a paint of the Total label: (size, time).
    std::deque<std::pair<std::size_t, qint64>> unshown;
    qint64 longestUnshown = 0;  // longest a device was in the table before the Total showed it
    std::vector<qint64> tickGaps;
};

// On each paint of the Total label: how long the devices it now counts waited for it.
class CountShownWatch : public QObject {
public:
    CountShownWatch(QLabel* total, Run& run) : m_total(total), m_run(run) {
        total->installEventFilter(this);
    }
    std::function<void()> onPaint;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        const std::size_t shown = m_total->text().toULongLong();
        const qint64 now = m_run.clock.elapsed();
        while (!m_run.unshown.empty() && m_run.unshown.front().first <= shown) {
            m_run.longestUnshown =
                std::max(m_run.longestUnshown, now - m_run.unshown.front().second);
            m_run.unshown.pop_front();
        }
        if (onPaint) onPaint();
        return false;
    }

private:
    QLabel* m_total;
    Run& m_run;
};

// Looks at the window's pixels under a widget: blank means one colour throughout (no
// text, no selected line). A widget counts as blank only once it has painted while it had
// something to show (the list and the pane start empty); a paint that finds nothing to
// show is counted apart.
class BlankWatch : public QObject {
public:
    BlankWatch(QWidget* widget, std::function<bool()> hasContent, const QElapsedTimer& clock)
        : m_widget(widget), m_hasContent(std::move(hasContent)), m_clock(clock) {
        widget->installEventFilter(this);
    }

    QWidget* widget() const { return m_widget; }

    // `shot` holds the window's pixels from `origin` (window coordinates) on.
    void sample(const QImage& shot, const QPoint& origin) {
        if (!m_paintedContent) return;
        const QRect area(m_widget->mapTo(m_widget->window(), QPoint(0, 0)) - origin,
                         m_widget->size());
        ++samples;
        const qint64 now = m_clock.elapsed();
        if (!isBlank(shot, area)) {
            m_blankSince = -1;
            return;
        }
        ++blank;
        if (m_blankSince < 0) m_blankSince = now;
        longestBlank = std::max(longestBlank, now - m_blankSince);
    }

    int samples = 0;
    int blank = 0;
    qint64 longestBlank = 0;  // from the first to the last of a run of blank samples
    int paints = 0;
    int emptyPaints = 0;  // after it had content once

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        ++paints;
        const bool content = m_hasContent();
        if (!content && m_paintedContent) ++emptyPaints;
        m_paintedContent = m_paintedContent || content;
        return false;
    }

private:
    static bool isBlank(const QImage& shot, const QRect& area) {
        const QRgb background = shot.pixel(area.topLeft());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (shot.pixel(x, y) != background) return false;
        return true;
    }

    QWidget* m_widget;
    std::function<bool()> m_hasContent;
    const QElapsedTimer& m_clock;
    bool m_paintedContent = false;
    qint64 m_blankSince = -1;
};

// The Total label, the device list and the message pane, from one grab of the window
// (the offscreen platform copies its whole backing store for every grab).
struct BlankWatches {
    BlankWatch total;
    BlankWatch list;
    BlankWatch pane;
    void sample() {
        const double cpu0 = ThreadCpuMs();
        grab();
        g_sampleCpuMs += ThreadCpuMs() - cpu0;
    }
    void grab() {
        QWidget* window = total.widget()->window();
        QScreen* screen = window->screen();
        if (!screen || !window->isVisible()) return;
        QRect bounds;
        for (const BlankWatch* watch : {&total, &list, &pane})
            bounds |= QRect(watch->widget()->mapTo(window, QPoint(0, 0)), watch->widget()->size());
        const QImage shot = screen
                                ->grabWindow(window->winId(), bounds.x(), bounds.y(),
                                             bounds.width(), bounds.height())
                                .toImage();
        if (shot.size() != bounds.size()) return;
        for (BlankWatch* watch : {&total, &list, &pane}) watch->sample(shot, bounds.topLeft());
    }
};

// Watches the hand-offs as they reach the window: records when the DeviceTable fills
// and samples the screen, also while the event loop runs nothing but hand-offs.
class HandoffWatch : public QObject {
public:
    HandoffWatch(MainDialog& window, Run& run, BlankWatches& blank, int devices)
        : m_window(window), m_run(run), m_blank(blank), m_devices(devices) {
        window.installEventFilter(this);
    }
    void look() {
        const std::size_t size = m_window.deviceTable().size();
        const qint64 now = m_run.clock.elapsed();
        if (size > 0 && m_run.firstArrival < 0) m_run.firstArrival = now;
        if (size > m_run.lastSize) {
            if (m_run.lastGrowth >= 0)
                m_run.longestArrivalGap = std::max(m_run.longestArrivalGap, now - m_run.lastGrowth);
            m_run.lastGrowth = now;
            m_run.lastSize = size;
            m_run.unshown.emplace_back(size, now);
        }
        if (size >= std::size_t(m_devices) && m_run.lastArrival < 0) m_run.lastArrival = now;
        if (now - m_lastSample >= g_sampleMs) {
            m_lastSample = now;
            m_blank.sample();
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) {
            const qint64 now = m_run.clock.elapsed();
            if (m_run.firstArrival >= 0 && m_run.lastArrival < 0 && m_run.lastHandoff >= 0)
                m_run.longestHandoffGap =
                    std::max(m_run.longestHandoffGap, now - m_run.lastHandoff);
            m_run.lastHandoff = now;
            look();
        }
        return false;
    }

private:
    MainDialog& m_window;
    Run& m_run;
    BlankWatches& m_blank;
    int m_devices;
    qint64 m_lastSample = -1000;
};

// One stand-in process holds two sockets per device: under a 20,000 file limit at most
// about 9,000 devices each, so larger fleets are shared out evenly over several.
std::vector<std::unique_ptr<DeviceFleet>> StartFleet(int devices) {
    std::vector<std::unique_ptr<DeviceFleet>> fleets;
    const std::uint32_t first = AddressToNumber(kScanInterface) + 1;
    const int processes = (devices + kDevicesPerFleet - 1) / kDevicesPerFleet;
    for (int p = 0, start = 0; p < processes; ++p) {
        const int count = (devices - start) / (processes - p);
        const std::string range =
            NumberToAddress(first + start) + "-" + NumberToAddress(first + start + count - 1);
        DeviceFleet::Options options;
        options.readyTimeout = std::chrono::milliseconds(60000);
        options.record = false;
        fleets.push_back(std::make_unique<DeviceFleet>(range, std::vector<std::string>{}, options));
        start += count;
    }
    return fleets;
}

void RaiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kFileLimit);
    setrlimit(RLIMIT_NOFILE, &limit);
}

ScanSettings UnicastSettings(int devices) {
    ScanSettings settings;
    settings.broadcast = 0;
    settings.unicast = 1;
    settings.StartIP = kScanInterface;
    settings.EndIP = NumberToAddress(AddressToNumber(kScanInterface) + devices);
    settings.LOCALIP_INTERFACE = kScanInterface;
    return settings;
}

// korvadesk-cli scan's sink (its table, pane lines dropped), stamping the moment the last
// device joins the table.
class CliTableSink final : public DiscoverySink {
public:
    CliTableSink(std::shared_ptr<DeviceTable> table, std::size_t expect)
        : m_table(std::move(table)), m_expect(expect) {}
    void appendPaneLine(const std::string&, bool) override {}
    void addDevice(const DeviceInfo& device) override {
        DeviceInfo copy = device;
        if (m_table->add(copy) && m_table->size() == m_expect) {
            m_cpuAtComplete = CpuMs();
            m_complete = true;
        }
    }
    bool complete() const { return m_complete.load(); }
    double cpuAtComplete() const { return m_cpuAtComplete; }

private:
    std::shared_ptr<DeviceTable> m_table;
    std::size_t m_expect;
    std::atomic<bool> m_complete{false};
    double m_cpuAtComplete = 0;
};

struct CliFigures {
    double ms = -1;     // start to the last device in the table
    double cpuMs = -1;  // the process's CPU meanwhile
    std::size_t found = 0;
    std::size_t heapBytes = 0;  // the heap its run holds with every device in its table
    std::size_t tableHeapBytes = 0;  // of that, before it recorded the scan
    std::int64_t sqliteBytes = 0;  // of that, SQLite's own (its page cache above all)
};

// A scan's devices recorded as korvadesk-cli scan records them (a run, its sighting, one
// target per device), written before this returns.
void RecordAsTheCommandLine(FleetRecorder& recorder, const DeviceTable& table, int devices) {
    const ScanSettings settings = UnicastSettings(devices);
    RunStart run = LocalRunStart(RunKind::Scan);
    run.scanSettings = "mode=unicast start=" + settings.StartIP + " end=" + settings.EndIP;
    const std::int64_t id = recorder.beginRun(std::move(run));
    Sighting sighting;
    sighting.time = StoreClockNow();
    sighting.replies = table.snapshot();
    sighting.coverage.ranges.push_back(
        {AddressToNumber(settings.StartIP), AddressToNumber(settings.EndIP)});
    for (const DeviceInfo& d : sighting.replies) recorder.target(id, AnsweredTarget(d));
    recorder.sighting(std::move(sighting));
    recorder.endRun(id, StoreClockNow());
    recorder.flush();
}

// The command line's scan on the same fleet: its engine and its sink, timed from start to
// the last device (the listening time after that left out).
// Then it records the scan as korvadesk-cli scan does (a run, its sighting, one target per
// device) through `recorder`, which like the window's stays open across the runs.
CliFigures RunCliScan(int devices, FleetRecorder& recorder) {
    auto table = std::make_shared<DeviceTable>();
    auto sink = std::make_shared<CliTableSink>(table, static_cast<std::size_t>(devices));
    CliFigures figures;
    const std::size_t heap0 = HeapInUse();
    const std::int64_t sqlite0 = sqlite3_memory_used();
    DiscoveryEngine engine;
    const double cpu0 = CpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    if (!engine.start(UnicastSettings(devices), {kScanInterface}, sink,
                      std::make_shared<SilentBoxes>()))
        return figures;
    const auto giveUp = t0 + std::chrono::milliseconds(kGiveUpMs);
    while (!sink->complete() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto t1 = std::chrono::steady_clock::now();
    if (sink->complete()) {
        figures.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        figures.cpuMs = sink->cpuAtComplete() - cpu0;
    }
    engine.stop();
    figures.found = table->size();
    figures.tableHeapBytes = HeapInUse() - heap0;
    RecordAsTheCommandLine(recorder, *table, devices);
    figures.heapBytes = HeapInUse() - heap0;
    figures.sqliteBytes = sqlite3_memory_used() - sqlite0;
    return figures;
}

struct WindowFigures {
    qint64 listedMs = -1;  // Scan to every row and the Total shown
    double cpuMs = -1;  // the process's CPU meanwhile, the benchmark's own screen samples left out
    qint64 longestStall = 0;
    bool totalBlank = false;
    bool listBlank = false;
    bool paneBlank = false;
    int rows = 0;
    std::size_t heapBytes = 0;  // what the window's heap grew by while listing them
    std::int64_t sqliteBytes = 0;  // of that, SQLite's own (its page cache above all)
};

struct Options {
    bool scanMode = true;
    int devices = 10000;
    QString framesDir;
    int frameMs = 100;
};

// One Scan (or feed) of the window, with everything the operator would see measured.
WindowFigures MeasureWindow(QApplication& app, MainDialog& window, const Options& o) {
    const int devices = o.devices;
    const bool scanMode = o.scanMode;
    const std::size_t heap0 = HeapInUse();
    const std::int64_t sqlite0 = sqlite3_memory_used();
    auto* total = window.findChild<QLabel*>("totalCount");
    g_sampleCpuMs = 0;

    Run run;
    run.clock.start();
    PaintLog totalPaints(total, run.clock);
    CountShownWatch countShown(total, run);
    PaintLog listPaints(window.deviceList()->viewport(), run.clock);
    auto* pane = window.findChild<QListWidget*>("messagePane");
    PaintLog panePaints(pane->viewport(), run.clock);
    BlankWatches blank{BlankWatch(
                           total, [total] { return !total->text().isEmpty(); }, run.clock),
                       BlankWatch(
                           window.deviceList()->viewport(),
                           [&window] { return window.deviceList()->rowCount() > 0; }, run.clock),
                       BlankWatch(
                           pane->viewport(), [pane] { return pane->count() > 0; }, run.clock)};
    HandoffWatch handoffs(window, run, blank, devices);

    double cpuAtScan = 0;
    double cpuAtListed = -1;
    auto listed = [&] {
        return window.deviceList()->rowCount() == devices &&
               total->text() == QString::number(devices);
    };
    auto markListed = [&] {
        if (run.allListed >= 0 || !listed()) return;
        run.allListed = run.clock.elapsed();
        cpuAtListed = CpuMs() - g_sampleCpuMs;
    };
    countShown.onPaint = markListed;

    // Event-loop probe: the longest gap between two ticks of a 10 ms timer.
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        run.tickGaps.push_back(gap);
        run.longestTickGap = std::max(run.longestTickGap, gap);
        handoffs.look();
    });

    // The screen as the operator sees it (both windows), every frameMs until all are listed.
    std::vector<std::pair<qint64, QImage>> frames;
    QTimer frameTimer;
    QObject::connect(&frameTimer, &QTimer::timeout, [&] {
        if (run.allListed >= 0 && run.allListed + 300 < run.clock.elapsed()) return;
        const double cpu0 = ThreadCpuMs();
        frames.emplace_back(run.clock.elapsed(), window.screen()->grabWindow(0).toImage());
        g_sampleCpuMs += ThreadCpuMs() - cpu0;
    });

    // Checks for the end; in scan mode closes the scanning dialog once it lists every device.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // A hand-off is looked at before it runs: the last arrival may not be seen yet.
        handoffs.look();
        const qint64 now = run.clock.elapsed();
        markListed();
        if (scanMode) {
            if (run.sweepDone < 0 && window.discovery().progress().sweep_done.load())
                run.sweepDone = now;
            auto* dialog = window.scanningDialog();
            if (dialog && run.allDiscovered < 0 && dialog->discovered().size() == devices)
                run.allDiscovered = now;
            const bool complete = run.allListed >= 0 && run.allDiscovered >= 0;
            if (dialog && (complete || now > kGiveUpMs)) dialog->close();
        }
        const bool finished = run.allListed >= 0 &&
                              (!scanMode || (run.allDiscovered >= 0 && !window.scanningDialog()));
        if (finished || now > kGiveUpMs) QCoreApplication::exit(0);
    });

    std::thread worker;
    std::shared_ptr<UiHandoff> handoff;
    std::shared_ptr<UiDiscoverySink> sink;
    qint64 scanPressed = 0;
    QTimer::singleShot(100, [&] {
        sinceTick.start();
        probe.start(10);
        watch.start(5);
        if (!o.framesDir.isEmpty()) frameTimer.start(o.frameMs);
        scanPressed = run.clock.elapsed();
        cpuAtScan = CpuMs();
        if (scanMode) {
            window.findChild<QPushButton*>("scanButton")
                ->click();  // returns once the dialog closes
            return;
        }
        window.clear();
        handoff = std::make_shared<UiHandoff>(&window);
        sink =
            std::make_shared<UiDiscoverySink>(&window, handoff, std::make_shared<ArrivalQueue>());
        worker = std::thread([sink, devices] {
            for (int i = 0; i < devices; ++i) {
                const DeviceInfo device = MakeDevice(i);
                sink->appendPaneLine("> Device IP Address: " + std::string(device.ip_address) +
                                         ",  Port:14901.  196 bytes received.",
                                     true);
                sink->addDevice(device);
            }
        });
    });
    app.exec();
    if (sink) sink->abandon();
    if (worker.joinable()) worker.join();
    probe.stop();

    const qint64 from = run.firstArrival >= 0 ? run.firstArrival : scanPressed;
    const qint64 to = run.allListed >= 0 ? run.allListed : run.clock.elapsed();
    std::sort(run.tickGaps.begin(), run.tickGaps.end());
    const qint64 p99 = run.tickGaps.empty() ? 0 : run.tickGaps[run.tickGaps.size() * 99 / 100];
    auto since = [&](qint64 t) { return t < 0 ? -1LL : static_cast<long long>(t - scanPressed); };

    std::printf("path                          : %s\n",
                scanMode ? "Scan (unicast) through the scanning dialog, stand-in fleet"
                         : "worker feeding the real sink");
    std::printf("platform                      : %s\n",
                qPrintable(QGuiApplication::platformName()));
    std::printf("devices                       : %d\n", devices);
    std::printf("rows listed, Total label      : %d, %s\n", window.deviceList()->rowCount(),
                qPrintable(total->text()));
    std::printf("first / last device in table  : %lld / %lld ms after start\n",
                since(run.firstArrival), since(run.lastArrival));
    if (scanMode) {
        std::printf("sweep done                    : %lld ms after Scan\n", since(run.sweepDone));
        std::printf("all in Discovered list        : %lld ms after Scan\n",
                    since(run.allDiscovered));
    }
    std::printf("all listed, Total shown       : %lld ms after start\n", since(run.allListed));
    if (run.allListed >= 0 && run.lastArrival >= 0)
        std::printf("listed after the last arrival : %lld ms\n",
                    static_cast<long long>(run.allListed - run.lastArrival));
    std::printf("longest gap between arrivals  : %lld ms (between any two hand-offs %lld ms)\n",
                static_cast<long long>(run.longestArrivalGap),
                static_cast<long long>(run.longestHandoffGap));
    std::printf(
        "longest event-loop stall      : %lld ms (10 ms timer gap; 99th percentile %lld ms)\n",
        static_cast<long long>(run.longestTickGap), static_cast<long long>(p99));
    std::printf(
        "longest without Total repaint : %lld ms (%zu paints while devices arrived)\n",
        static_cast<long long>(totalPaints.longestGap(from, to)),
        static_cast<std::size_t>(std::count_if(totalPaints.times.begin(), totalPaints.times.end(),
                                               [&](qint64 t) { return t >= from && t <= to; })));
    std::printf(
        "longest until a device counted: %lld ms (in the table until the Total label painted it)\n",
        static_cast<long long>(run.longestUnshown));
    std::printf("longest without list repaint  : %lld ms\n",
                static_cast<long long>(listPaints.longestGap(from, to)));
    std::printf("longest without pane repaint  : %lld ms\n",
                static_cast<long long>(panePaints.longestGap(from, to)));
    auto blankLine = [](const char* label, const BlankWatch& watch) {
        std::printf(
            "%s: %s (longest %lld ms; %d of %d screen samples; %d of %d paints with "
            "nothing to show)\n",
            label, watch.blank > 0 ? "YES" : "never", static_cast<long long>(watch.longestBlank),
            watch.blank, watch.samples, watch.emptyPaints, watch.paints);
    };
    blankLine("Total label seen blank        ", blank.total);
    blankLine("device list seen blank        ", blank.list);
    blankLine("message pane seen blank       ", blank.pane);
    if (!o.framesDir.isEmpty()) {
        QDir().mkpath(o.framesDir);
        int n = 0;
        for (const auto& [at, image] : frames)
            image.save(QString("%1/frame-%2-%3ms.png")
                           .arg(o.framesDir)
                           .arg(n++, 3, 10, QChar('0'))
                           .arg(at - scanPressed));
        std::printf("frames                        : %d in %s\n", n, qPrintable(o.framesDir));
    }

    // What the Scan's recording still has queued goes to the store first (the window's
    // batches are written within a moment of their devices), as the command line's scan
    // is measured once written.
    window.recording().flush();
    WindowFigures figures;
    figures.heapBytes = HeapInUse() - heap0;
    figures.sqliteBytes = sqlite3_memory_used() - sqlite0;
    figures.rows = window.deviceList()->rowCount();
    figures.listedMs = run.allListed >= 0 ? run.allListed - scanPressed : -1;
    figures.cpuMs = cpuAtListed >= 0 ? cpuAtListed - cpuAtScan : -1;
    figures.longestStall = run.longestTickGap;
    figures.totalBlank = blank.total.blank > 0 || blank.total.emptyPaints > 0;
    figures.listBlank = blank.list.blank > 0 || blank.list.emptyPaints > 0;
    figures.paneBlank = blank.pane.blank > 0 || blank.pane.emptyPaints > 0;
    return figures;
}

// The records alone, as the command line's table holds them and its recording keeps
// them: the heap a DeviceTable of that many devices takes, recorded.
std::size_t RecordsHeapBytes(int devices, FleetRecorder& recorder) {
    const std::size_t heap0 = HeapInUse();
    std::size_t bytes = 0;
    {
        DeviceTable table;
        for (int i = 0; i < devices; ++i) {
            DeviceInfo device = MakeDevice(i);
            table.add(device);
        }
        RecordAsTheCommandLine(recorder, table, devices);
        bytes = HeapInUse() - heap0;
    }
    return bytes;
}

// A window that takes nothing (held): the run fills its queue and waits. Resident memory
// then stays put however long the fleet keeps answering; released, every device is listed.
bool MeasureHeldWindow(MainDialog& window, int devices) {
    window.holdArrivals(true);
    const long before = ResidentKb();
    long highest = before;
    bool waited = false;
    qint64 waitedMs = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (window.arrivalsHeld()) highest = std::max(highest, ResidentKb());
        const auto& arrivals = window.scanArrivals();
        if (arrivals && arrivals->pusherWaiting()) {
            if (!waited) waitedMs = clock.elapsed();
            waited = true;
        }
        auto* dialog = window.scanningDialog();
        if (!dialog) return;
        // Held for a second after the run first waited, then released.
        if (waited && clock.elapsed() > waitedMs + 1000 && window.arrivalsHeld())
            window.holdArrivals(false);
        if (!window.arrivalsHeld() && window.deviceList()->rowCount() == devices) dialog->close();
        if (clock.elapsed() > kGiveUpMs) dialog->close();
    });
    watch.start(5);
    window.findChild<QPushButton*>("scanButton")->click();  // returns once the dialog closes
    watch.stop();
    const auto& arrivals = window.scanArrivals();
    const std::size_t capacity = arrivals ? arrivals->capacity() : 0;
    std::printf(
        "held window                   : the run waited for room after %lld ms, "
        "%zu arrivals queued (%.1f MB of records); resident %ld MB before Scan, at most "
        "%ld MB while held (+%ld MB); released, %d of %d listed\n",
        static_cast<long long>(waitedMs), capacity, capacity * sizeof(ArrivalQueue::Arrival) / 1e6,
        before / 1024, highest / 1024, (highest - before) / 1024, window.deviceList()->rowCount(),
        devices);
    return waited && window.deviceList()->rowCount() == devices;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options o;
    int runs = 3;
    bool held = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            o.framesDir = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--frame-ms") == 0 && i + 1 < argc)
            o.frameMs = std::max(10, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--sample-ms") == 0 && i + 1 < argc)
            g_sampleMs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-held") == 0)
            held = false;
        else if (std::strcmp(argv[i], "--scan") == 0)
            o.scanMode = true;
        else if (std::strcmp(argv[i], "--feed") == 0)
            o.scanMode = false;
        else
            o.devices = std::max(1, std::atoi(argv[i]));
    }
    if (!o.scanMode) held = false;

    RaiseFileLimit();
    ScopedWorkDir dir;
    std::vector<std::unique_ptr<DeviceFleet>> fleets;
    if (o.scanMode) {
        const ScanSettings settings = UnicastSettings(o.devices);
        ScopedWorkDir::writeFile("setup.ini",
                                 "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\n"
                                 "StartIP=" +
                                     settings.StartIP + "\r\nEndIP=" + settings.EndIP +
                                     "\r\nLOCALIP_INTERFACE=" + settings.LOCALIP_INTERFACE +
                                     "\r\n");
        try {
            fleets = StartFleet(o.devices);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "stand-in fleet did not start: %s\n", failure.what());
            return 2;
        }
        std::printf("stand-in fleet                : %d devices in %zu processes\n", o.devices,
                    fleets.size());
    }
    // The command line's scan records into a database of its own, opened once, as the
    // window's is.
    RecordingChoice cliChoice;
    cliChoice.databasePath = (std::filesystem::current_path() / "cli-fleet.db").string();
    const std::shared_ptr<FleetRecorder> cliRecorder =
        OpenFleetRecorder(cliChoice, [](const std::string& line) {
            std::fprintf(stderr, "command line's recording: %s\n", line.c_str());
        }).recorder;
    const long residentBefore = ResidentKb();

    MainDialog window("Korvadesk", std::make_shared<SilentBoxes>(), std::make_shared<NoLauncher>(),
                      [] { return std::vector<std::string>{kScanInterface}; });
    window.show();

    bool ok = true;
    // First, while the process's memory holds nothing freed that the queue could reuse.
    if (held) {
        ok = MeasureHeldWindow(window, o.devices);
        // The window's store now knows the fleet: so does the command line's, before either
        // is measured.
        window.discovery().stop();
        RunCliScan(o.devices, *cliRecorder);
    }
    std::vector<double> timeRatios, cpuRatios, stalls;
    bool anyTotalBlank = false, anyListBlank = false, anyPaneBlank = false;
    for (int r = 0; r < runs; ++r) {
        // The window's run would share the replies on its port with the command line's, and
        // the list of the last run would count as listed already.
        window.discovery().stop();
        window.clear();
        CliFigures cli;
        if (o.scanMode) cli = RunCliScan(o.devices, *cliRecorder);
        std::printf("---- run %d of %d\n", r + 1, runs);
        const WindowFigures w = MeasureWindow(app, window, o);
        ok = ok && w.rows == o.devices;
        const std::size_t records =
            o.scanMode ? cli.heapBytes : RecordsHeapBytes(o.devices, *cliRecorder);
        const double rows = std::max(1, w.rows);
        std::printf(
            "heap per row                  : window %.0f B, %s %.0f B, beyond it %.0f B "
            "(%.1f MB, %.1f MB)\n",
            w.heapBytes / rows,
            o.scanMode ? "command line's scan, recorded" : "its records alone, recorded",
            records / rows,
            (double(w.heapBytes) - double(records)) / rows, w.heapBytes / 1e6, records / 1e6);
        if (o.scanMode)
            std::printf(
                "  the scan's table alone      : %.0f B, the window beyond it %.0f B; SQLite's "
                "own memory in it: window %.1f MB, command line %.1f MB (each at most its "
                "page cache of 32 MB and its statements)\n",
                cli.tableHeapBytes / rows, (double(w.heapBytes) - double(cli.tableHeapBytes)) / rows,
                w.sqliteBytes / 1e6, cli.sqliteBytes / 1e6);
        anyTotalBlank = anyTotalBlank || w.totalBlank;
        anyListBlank = anyListBlank || w.listBlank;
        anyPaneBlank = anyPaneBlank || w.paneBlank;
        stalls.push_back(static_cast<double>(w.longestStall));
        if (o.scanMode) {
            std::printf(
                "command line's scan           : %zu devices, last in its table %.0f ms "
                "after start, %.1f us CPU per device\n",
                cli.found, cli.ms, cli.cpuMs * 1000 / o.devices);
            std::printf(
                "window's CPU                  : %.1f us per device (screen samples "
                "of this benchmark left out)\n",
                w.cpuMs * 1000 / o.devices);
            if (cli.ms > 0 && w.listedMs >= 0 && cli.cpuMs > 0 && w.cpuMs >= 0) {
                timeRatios.push_back(static_cast<double>(w.listedMs) / cli.ms);
                cpuRatios.push_back(w.cpuMs / cli.cpuMs);
                std::printf("window / command line         : %.2fx time, %.2fx CPU\n",
                            timeRatios.back(), cpuRatios.back());
            } else {
                ok = false;
            }
        }
    }
    window.discovery().abandon();

    std::printf("==== %d devices, %d runs\n", o.devices, runs);
    if (o.scanMode) {
        const Spread time = SpreadOf(timeRatios);
        const Spread cpu = SpreadOf(cpuRatios);
        std::printf("listed, window / command line : min %.2fx, median %.2fx, max %.2fx\n",
                    time.min, time.median, time.max);
        std::printf("CPU per device, window / CLI  : min %.2fx, median %.2fx, max %.2fx\n", cpu.min,
                    cpu.median, cpu.max);
    }
    const Spread stall = SpreadOf(stalls);
    std::printf("longest event-loop stall      : min %.0f ms, median %.0f ms, max %.0f ms\n",
                stall.min, stall.median, stall.max);
    std::printf("seen blank (any run)          : Total %s, list %s, pane %s\n",
                anyTotalBlank ? "YES" : "never", anyListBlank ? "YES" : "never",
                anyPaneBlank ? "YES" : "never");
    std::printf(
        "memory (resident)             : %ld MB before the window, %ld MB after, peak %ld MB\n",
        residentBefore / 1024, ResidentKb() / 1024, PeakKb() / 1024);
    return ok ? 0 : 1;
}
