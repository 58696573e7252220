// A "Scan Result" batch run with the real probe, upgrade client and clock against stand-in
// devices on loopback, one group for all (MaxDownloadNum = the number of targets: no
// waits), beside its baseline in the same run: the 2000 ms start pause plus the same
// probes run alone, one after another. What the run costs beyond that is the engine's
// own (hand-off, lookup, log, lines).
//   300 targets on 127.63.0.1-127.63.1.44: ms per target beyond the baseline (target: <= 5).
//   3,000 targets on 127.64.0.1-127.64.11.184: time and peak RSS of this process, every
//   record kept (the baseline there is estimated from the 300 targets' probes).
//
// As root it runs inside a network namespace of its own (a raw ICMP socket gets every
// echo reply of its namespace), removed however the run ends; otherwise on this host's
// loopback with the unprivileged echo socket.
//   build-bench/bench/batch_run_bench [--ping-count N (1)] [--targets N (300)]
//       [--big N (3000; 0: skip)]

#include <sys/resource.h>
#include <unistd.h>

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
        else {
            std::fprintf(stderr,
                         "usage: batch_run_bench [--ping-count N] [--targets N] [--big N]\n");
            std::exit(64);
        }
    }
    if (o.pingCount < 1 || o.targets < 1 || o.big < 0) {
        std::fprintf(stderr, "batch_run_bench: counts must be positive\n");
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

void WriteBatchSection(int pingCount, int group) {
    ProfileFile ini = ProfileFile::SetupIni();
    ini.writeString(kBatchSection, kBatchUpgradeModeKey, "0");
    ini.writeString(kBatchSection, kBatchStartIpKey, "127.63.0.1");
    ini.writeString(kBatchSection, kBatchEndIpKey, "127.63.0.1");
    ini.writeString(kBatchSection, kBatchPingCountKey, std::to_string(pingCount));
    ini.writeString(kBatchSection, kBatchGetVersionKey, "0");
    ini.writeString(kBatchSection, kBatchPingTimeOutKey, "3");
    ini.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
    ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, std::to_string(group));
    ini.writeString(kBatchSection, kBatchWaitTimeKey, "10");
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
};

// The run as the window's command starts it, the dialog's part played by a ticker thread.
RunFigures BatchRun(const Fleet& f, int pingCount) {
    WriteBatchSection(pingCount, int(f.targets.size()));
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
    services.clock = std::make_shared<SteadyClock>();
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
    if (boxes->shown) std::fprintf(stderr, "the run showed %d message boxes\n", int(boxes->shown));
    return r;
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

    std::printf("batch_run_bench: PingPacket %d, %s\n", o.pingCount,
                ownNamespace ? "inside a network namespace of its own"
                             : "on this host's loopback (not root: no namespace)");

    const Fleet small = MakeFleet(AddressToNumber("127.63.0.1"), o.targets);
    double perProbeMs = 0;
    {
        DeviceFleet devices(small.addresses, {"--product-type", "X1"},
                            DeviceFleetOptions{.netns = "", .readyTimeout = 30s, .record = false});
        const double probes = BaselineProbesMs(small, o.pingCount);
        const RunFigures run = BatchRun(small, o.pingCount);
        const double baseline = double(kBatchStartPauseMs) + probes;
        perProbeMs = probes / o.targets;
        std::printf(
            "%5d targets: run %9.1f ms, baseline %9.1f ms (2000 + probes %.1f), "
            "beyond: %.2f ms per target; %zu lines, %zu Successful., %d records\n",
            o.targets, run.ms, baseline, probes, (run.ms - baseline) / o.targets, run.lines,
            run.successful, run.records);
    }
    if (o.big > 0) {
        const Fleet big = MakeFleet(AddressToNumber("127.64.0.1"), o.big);
        DeviceFleet devices(big.addresses, {"--product-type", "X1"},
                            DeviceFleetOptions{.netns = "", .readyTimeout = 60s, .record = false});
        const RunFigures run = BatchRun(big, o.pingCount);
        const double estimate = double(kBatchStartPauseMs) + perProbeMs * o.big;
        std::printf(
            "%5d targets: run %9.1f ms (estimated baseline %.1f, beyond: %.2f ms per "
            "target); %zu lines, %zu Successful., %d records; RSS %ld kB before, "
            "peak %ld kB during the run\n",
            o.big, run.ms, estimate, (run.ms - estimate) / o.big, run.lines, run.successful,
            run.records, run.beforeKb, run.peakKb);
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
