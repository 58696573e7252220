// A "Scan Result" batch run with the real probe, upgrade client and clock against stand-in
// devices on loopback, paced as the engine paces it: groups of the largest Max download
// Number it takes (10), a Download Interval of --wait-seconds (1, as a hand-edited
// setup.ini may hold) between them. Beside it, in the same run, its baseline: the 2000 ms
// start pause plus the same probes run alone, one after another. The waits are timed as
// the worker spends them (from its request to the timer's release, the timer's phase to
// its next tick included) and taken out: what the run costs beyond baseline and waits is
// the engine's own (hand-off, lookup, log, lines).
//   300 targets on 127.63.0.1-127.63.1.44: ms per target beyond baseline and waits
//   (target: <= 5).
//   3,000 targets on 127.64.0.1-127.64.11.184: time and peak RSS of this process, every
//   record kept (the baseline there is estimated from the 300 targets' probes).
//
// As root it runs inside a network namespace of its own (a raw ICMP socket gets every
// echo reply of its namespace), removed however the run ends; otherwise on this host's
// loopback with the unprivileged echo socket.
//   build-bench/bench/batch_run_bench [--ping-count N (1)] [--targets N (300)]
//       [--big N (3000; 0: skip)] [--wait-seconds N (1)]

#include <sys/resource.h>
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
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "app/clock.h"
#include "app/message_box_service.h"
#include "app/profile_file.h"
#include "batch/batch_device_source.h"
#include "batch/batch_progress_ticker.h"
#include "batch/batch_settings.h"
#include "batch/batch_upgrade_job.h"
#include "batch/config_path_list.h"
#include "discovery/device_table.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "upgrade/client_upgrade_delivery.h"
#include "upgrade/ping_reachability_probe.h"
#include "upgrade/product_type_table.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testnet::NetNamespace;

struct Options {
    int pingCount = 1;
    int targets = 300;
    int big = 3000;
    int waitSeconds = 1;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--ping-count" && hasValue)
            o.pingCount = std::atoi(argv[++i]);
        else if (a == "--targets" && hasValue)
            o.targets = std::atoi(argv[++i]);
        else if (a == "--big" && hasValue)
            o.big = std::atoi(argv[++i]);
        else if (a == "--wait-seconds" && hasValue)
            o.waitSeconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: batch_run_bench [--ping-count N] [--targets N] [--big N] "
                         "[--wait-seconds N]\n");
            std::exit(64);
        }
    }
    if (o.pingCount < 1 || o.targets < 1 || o.big < 0 || o.waitSeconds < 1 ||
        o.waitSeconds > kBatchMaxWaitTime) {
        std::fprintf(stderr, "batch_run_bench: counts must be positive, waits 1-%d s\n",
                     kBatchMaxWaitTime);
        std::exit(64);
    }
    return o;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class SilentBoxes final : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>&,
                       MessageButtons) override {
        std::fprintf(stderr, "message box: %s\n", text.c_str());
        ++shown;
        return MessageAnswer::Ok;
    }
    std::atomic<int> shown{0};
};

class KeptLines final : public BatchProgressSink {
public:
    void appendResult(const BatchTargetResult& result) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(result.line());
    }
    void warn(const std::string&) override {}
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The run's real clock, timing the worker's sleeps while it waits out a Download Interval
// (waiting is 1 from its request until the timer has let it go).
class WaitTimingClock final : public ::Clock {
public:
    explicit WaitTimingClock(std::shared_ptr<const BatchRunControl> control)
        : m_control(std::move(control)) {}
    std::uint32_t tickMs() override { return m_clock.tickMs(); }
    void sleepMs(std::uint32_t ms) override {
        if (m_control->waiting != 1) {
            m_clock.sleepMs(ms);
            return;
        }
        if (!m_inWait) m_waitsMs.push_back(0);
        m_inWait = true;
        const auto start = std::chrono::steady_clock::now();
        m_clock.sleepMs(ms);
        m_waitsMs.back() += Ms(std::chrono::steady_clock::now() - start);
        // Released: the worker looks no more; its next wait is another.
        if (m_control->waitRequest == 0) m_inWait = false;
    }
    // Worker thread only, or after it has ended.
    const std::vector<double>& waitsMs() const { return m_waitsMs; }

private:
    SteadyClock m_clock;
    std::shared_ptr<const BatchRunControl> m_control;
    bool m_inWait = false;
    std::vector<double> m_waitsMs;
};

// VmHWM (peak) or VmRSS of this process, in kB.
long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// Starts the peak over from the current size (Linux 4.0 and later).
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Fleet {
    std::string addresses;
    std::vector<std::string> targets;
    std::shared_ptr<DeviceTable> table = std::make_shared<DeviceTable>();
};

Fleet MakeFleet(std::uint32_t first, int count) {
    Fleet f;
    f.addresses = NumberToAddress(first) + "-" + NumberToAddress(first + std::uint32_t(count - 1));
    for (int i = 0; i < count; ++i) {
        const std::string ip = NumberToAddress(first + std::uint32_t(i));
        f.targets.push_back(ip);
        DeviceInfo d;
        std::strncpy(d.ip_address, ip.c_str(), sizeof d.ip_address - 1);
        std::strncpy(d.product_type, "X1", sizeof d.product_type - 1);
        f.table->add(d);
    }
    return f;
}

void WriteBatchSection(int pingCount, int waitSeconds) {
    ProfileFile ini = ProfileFile::SetupIni();
    ini.writeString(kBatchSection, kBatchUpgradeModeKey, "0");
    ini.writeString(kBatchSection, kBatchStartIpKey, "127.63.0.1");
    ini.writeString(kBatchSection, kBatchEndIpKey, "127.63.0.1");
    ini.writeString(kBatchSection, kBatchPingCountKey, std::to_string(pingCount));
    ini.writeString(kBatchSection, kBatchGetVersionKey, "0");
    ini.writeString(kBatchSection, kBatchPingTimeOutKey, "3");
    ini.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
    ini.writeString(kBatchSection, kBatchMaxDownloadNumKey,
                    std::to_string(kBatchMaxMaxDownloadNum));
    ini.writeString(kBatchSection, kBatchWaitTimeKey, std::to_string(waitSeconds));
}

// The same probes as the run, alone: one fresh probe per target, one after another.
double BaselineProbesMs(const Fleet& f, int pingCount) {
    SilentBoxes boxes;
    PingReachabilityProbe probe(boxes);
    std::FILE* log = std::fopen("/dev/null", "w");
    int silent = 0;
    const auto start = Clock::now();
    for (const std::string& target : f.targets)
        if (!probe.isReachable(target, pingCount, log)) ++silent;
    const double ms = Ms(Clock::now() - start);
    std::fclose(log);
    if (silent) std::fprintf(stderr, "baseline: %d targets did not answer\n", silent);
    return ms;
}

struct RunFigures {
    double ms = 0;
    std::size_t lines = 0;
    std::size_t successful = 0;
    int records = 0;
    long peakKb = 0;
    long beforeKb = 0;
    std::vector<double> waitsMs;  // each wait as the worker spent it
    double waitedMs() const {
        double sum = 0;
        for (double w : waitsMs) sum += w;
        return sum;
    }
};

// The run as the window's command starts it, the dialog's part played by a ticker thread.
RunFigures BatchRun(const Fleet& f, int pingCount, int waitSeconds) {
    WriteBatchSection(pingCount, waitSeconds);
    auto boxes = std::make_shared<SilentBoxes>();
    const std::vector<DeviceInfo> devices = f.table->snapshot();
    if (!WriteConfigPathList(devices, *boxes, ProductTypeTable(ProfileFile::SetupIni()),
                             ConfigPathListPath()))
        std::exit(1);

    RunFigures r;
    r.beforeKb = StatusKb("VmRSS");
    ResetPeak();
    auto control = std::make_shared<BatchRunControl>();
    auto lines = std::make_shared<KeptLines>();
    BatchServices services;
    services.messageBoxes = boxes;
    services.probe = std::make_shared<PingReachabilityProbe>(*boxes);
    services.delivery = std::make_shared<ClientUpgradeDelivery>(*boxes);
    auto clock = std::make_shared<WaitTimingClock>(control);
    services.clock = clock;
    services.devices = std::make_shared<SharedTableDeviceSource>(f.table);
    services.progress = lines;
    auto job = std::make_shared<BatchUpgradeJob>(services, control, BatchJobFiles::Standard());

    BatchProgressTicker ticker(control);
    ticker.open();
    const auto start = Clock::now();
    // Timed to the run's own end, not to the next look of the ticker.
    Clock::time_point end;
    std::thread worker([job, &end] {
        job->run();
        end = Clock::now();
    });
    while (control->finished == 0 || control->waiting == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(BatchRunControl::kTimerPeriodMs));
        ticker.tick();
    }
    worker.join();
    r.ms = Ms(end - start);
    r.peakKb = StatusKb("VmHWM");
    const auto kept = lines->lines();
    r.lines = kept.size();
    for (const std::string& line : kept)
        if (line.size() > sizeof kBatchSuccessful - 1 &&
            line.compare(line.size() - (sizeof kBatchSuccessful - 1), std::string::npos,
                         kBatchSuccessful) == 0)
            ++r.successful;
    r.records = job->recordCount();
    r.waitsMs = clock->waitsMs();
    if (boxes->shown) std::fprintf(stderr, "the run showed %d message boxes\n", int(boxes->shown));
    return r;
}

// The waits against the Download Interval: each ends at the timer's first tick after its
// tenth step, so it runs from the request to that tick, up to one timer period over.
void PrintWaits(const RunFigures& run, int waitSeconds) {
    if (run.waitsMs.empty()) {
        std::printf("  no waits\n");
        return;
    }
    double shortest = run.waitsMs.front(), longest = shortest;
    for (double w : run.waitsMs) {
        shortest = std::min(shortest, w);
        longest = std::max(longest, w);
    }
    const double interval = waitSeconds * 1000.0;
    std::printf(
        "  %zu waits of the %d s interval: beyond it by %.1f ms on average (%.1f to %.1f ms)\n",
        run.waitsMs.size(), waitSeconds, run.waitedMs() / double(run.waitsMs.size()) - interval,
        shortest - interval, longest - interval);
}

int Bench(const Options& o, bool ownNamespace) {
    std::unique_ptr<NetNamespace> ns;
    std::optional<NetNamespace::Entered> inside;
    if (ownNamespace) {
        ns = std::make_unique<NetNamespace>("bbench");
        inside.emplace(ns->enter());  // the devices and the worker start inside too
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/batch-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) return 1;
    std::filesystem::current_path(dir);
    ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    std::filesystem::create_directories(dir + "/state/korvadesk");
    if (!ProductTypeTable(ProfileFile::SetupIni())
             .writeEntry("X1", "V3", "127.63.0.250", "ftp", "pw", "x1.bin"))
        return 1;

    std::printf("batch_run_bench: PingPacket %d, groups of %d, Download Interval %d s, %s\n",
                o.pingCount, kBatchMaxMaxDownloadNum, o.waitSeconds,
                ownNamespace ? "inside a network namespace of its own"
                             : "on this host's loopback (not root: no namespace)");

    const Fleet small = MakeFleet(AddressToNumber("127.63.0.1"), o.targets);
    double perProbeMs = 0;
    {
        DeviceFleet devices(small.addresses, {"--product-type", "X1"},
                            DeviceFleetOptions{.netns = "", .readyTimeout = 30s, .record = false});
        const double probes = BaselineProbesMs(small, o.pingCount);
        const RunFigures run = BatchRun(small, o.pingCount, o.waitSeconds);
        const double baseline = double(kBatchStartPauseMs) + probes;
        perProbeMs = probes / o.targets;
        PrintWaits(run, o.waitSeconds);
        std::printf(
            "%5d targets: run %9.1f ms, baseline %9.1f ms (2000 + probes %.1f), waits %.1f ms; "
            "beyond baseline and waits: %.2f ms per target; %zu lines, %zu Successful., "
            "%d records\n",
            o.targets, run.ms, baseline, probes, run.waitedMs(),
            (run.ms - baseline - run.waitedMs()) / o.targets, run.lines, run.successful,
            run.records);
    }
    if (o.big > 0) {
        const Fleet big = MakeFleet(AddressToNumber("127.64.0.1"), o.big);
        DeviceFleet devices(big.addresses, {"--product-type", "X1"},
                            DeviceFleetOptions{.netns = "", .readyTimeout = 60s, .record = false});
        const RunFigures run = BatchRun(big, o.pingCount, o.waitSeconds);
        const double estimate = double(kBatchStartPauseMs) + perProbeMs * o.big;
        PrintWaits(run, o.waitSeconds);
        std::printf(
            "%5d targets: run %9.1f ms (estimated baseline %.1f, waits %.1f, beyond both: "
            "%.2f ms per target); %zu lines, %zu Successful., %d records; RSS %ld kB before, "
            "peak %ld kB during the run\n",
            o.big, run.ms, estimate, run.waitedMs(), (run.ms - estimate - run.waitedMs()) / o.big,
            run.lines, run.successful, run.records, run.beforeKb, run.peakKb);
    }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    if (::geteuid() == 0 && NetNamespace::Supported())
        return testnet::RunWithCleanup([&] { return Bench(o, true); });
    return Bench(o, false);
}
