// korvadesk-cli batch --targets FILE against stand-in devices on loopback, with the pacing
// of a rollout (MaxDownloadNum 10, WaitTime 10 s, PingPacket 1), beside what that pacing
// prescribes: the command's 1500 ms and the run's 2000 ms pauses, discovery's listening
// time, a wait of WaitTime after every MaxDownloadNum successes but the last group, and
// the same echo probes run alone, one after another (the probe's own time-outs). What the
// run takes beyond that is the command line's and the engine's own.
//   300 targets on 127.68.0.2-127.68.1.45 (target: <= 5 % beyond the prescribed time).
//
// As root it runs inside a network namespace of its own, removed however the run ends;
// otherwise on this host's loopback with the unprivileged echo socket.
//   build/bench/batch_targets_bench [--targets N (300)] [--group N (10)] [--wait S (10)]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/address.h"
#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "batch/batch_target_result.h"
#include "batch/batch_upgrade_job.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"
#include "upgrade/ping_reachability_probe.h"
#include "upgrade/product_type_table.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testnet::NetNamespace;

constexpr double kListenSeconds = 1.0;

struct Options {
    int targets = 300;
    int group = 10;
    int wait = 10;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--targets" && hasValue)
            o.targets = std::atoi(argv[++i]);
        else if (a == "--group" && hasValue)
            o.group = std::atoi(argv[++i]);
        else if (a == "--wait" && hasValue)
            o.wait = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: batch_targets_bench [--targets N] [--group N] [--wait S]\n");
            std::exit(64);
        }
    }
    if (o.targets < 1 || o.group < 1 || o.wait < 1) {
        std::fprintf(stderr, "batch_targets_bench: values must be positive\n");
        std::exit(64);
    }
    return o;
}

class CountingBoxes final : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>&,
                       MessageButtons) override {
        std::fprintf(stderr, "message box: %s\n", text.c_str());
        return MessageAnswer::Ok;
    }
};

// The probes of the run alone: PingPacket 1 to each target in turn.
double ProbesMs(std::uint32_t first, std::uint32_t last) {
    CountingBoxes boxes;
    PingReachabilityProbe probe(boxes);
    std::FILE* log = std::fopen("/dev/null", "w");
    const auto start = Clock::now();
    for (std::uint32_t n = first; n <= last; ++n) probe.isReachable(NumberToAddress(n), 1, log);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (log) std::fclose(log);
    return ms;
}

int Bench(const Options& o, bool ownNamespace) {
    std::unique_ptr<NetNamespace> ns;
    std::optional<NetNamespace::Entered> inside;
    if (ownNamespace) {
        ns = std::make_unique<NetNamespace>("btbench");
        inside.emplace(ns->enter());  // the devices and the program start inside too
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/batch-targets-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) return 1;
    std::filesystem::current_path(dir);
    ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    if (!ProductTypeTable(ProfileFile::SetupIni())
             .writeEntry("X1", "V3", "127.68.0.250", "ftp", "pw", "x1.bin"))
        return 1;
    const std::uint32_t first = AddressToNumber("127.68.0.2");
    const std::uint32_t last = first + std::uint32_t(o.targets - 1);
    ProfileFile ini = ProfileFile::SetupIni();
    ini.writeString(kBatchSection, kBatchUpgradeModeKey, "0");
    ini.writeString(kBatchSection, kBatchStartIpKey, NumberToAddress(first));
    ini.writeString(kBatchSection, kBatchEndIpKey, NumberToAddress(last));
    ini.writeString(kBatchSection, kBatchPingCountKey, "1");
    ini.writeString(kBatchSection, kBatchGetVersionKey, "0");
    ini.writeString(kBatchSection, kBatchPingTimeOutKey, "3");
    ini.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
    ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, std::to_string(o.group));
    ini.writeString(kBatchSection, kBatchWaitTimeKey, std::to_string(o.wait));
    {
        std::ofstream list(dir + "/targets.txt");
        for (std::uint32_t n = first; n <= last; ++n) list << NumberToAddress(n) << "\n";
    }

    std::printf("batch_targets_bench: %d targets, Max download Number %d, Download Interval "
                "%d s, %s\n",
                o.targets, o.group, o.wait,
                ownNamespace ? "inside a network namespace of its own"
                             : "on this host's loopback (not root: no namespace)");
    int code = 0;
    {
        DeviceFleet devices(NumberToAddress(first) + "-" + NumberToAddress(last),
                            {"--product-type", "X1"},
                            DeviceFleetOptions{.netns = "", .readyTimeout = 30s, .record = false});
        const int waits = (o.targets - 1) / o.group;
        const double probesMs = ProbesMs(first, last);
        const double prescribedMs = double(kBatchCommandPauseMs) + double(kBatchStartPauseMs) +
                                    kListenSeconds * 1000 + double(waits) * o.wait * 1000 +
                                    probesMs;
        const auto start = Clock::now();
        const testnet::CommandResult r = testnet::RunCommand(
            {testpaths::kCliBin, "batch", "--unicast", NumberToAddress(first),
             NumberToAddress(last), "--interface", "127.68.0.1", "--seconds", "1", "--targets",
             dir + "/targets.txt", "--no-record"},
            std::chrono::milliseconds(std::int64_t(prescribedMs) + 600000));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::size_t lines = 0, successful = 0;
        for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos;
             at = end + 1) {
            ++lines;
            if (r.out.compare(at, end - at, r.out.substr(at, r.out.find(' ', at) - at) +
                                                 kBatchSuccessful) == 0)
                ++successful;
        }
        if (r.exitCode != 0) {
            std::fprintf(stderr, "exit %d: %s\n", r.exitCode, r.err.c_str());
            code = 1;
        }
        std::printf("run %.1f ms, prescribed %.1f ms (%d waits of %d s, pauses 3500, listening "
                    "1000, probes alone %.1f): beyond %.1f ms = %.2f %%; %zu lines, %zu "
                    "Successful.\n",
                    ms, prescribedMs, waits, o.wait, probesMs, ms - prescribedMs,
                    100.0 * (ms - prescribedMs) / prescribedMs, lines, successful);
    }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    if (::geteuid() == 0 && NetNamespace::Supported())
        return testnet::RunWithCleanup([&] { return Bench(o, true); });
    return Bench(o, false);
}
