// A rollout of the Fleet window (offscreen) beside korvadesk-cli batch --targets over the same
// targets, both with a canary of 5 and verification, against stand-in devices in upgrade mode
// that fetch from a real FTP server, with the pacing Max download Number 10, Download
// Interval 10 s, Ping Count 1. Each run is set beside what its pacing prescribes: the
// command's 1500 ms and the run's 2000 ms pauses, a wait of Download Interval after every
// Max download Number successes but the last group, the same echo probes run alone, and
// the time the run held for its canary's verdicts (measured in the run itself, from the
// canary's last line to the next target's line). What a run takes beyond that is its own.
//   300 targets on 127.68.0.2-127.68.1.45 (target: the rollout <= 5 % beyond; the command
//   line's figure beside it). From the first hand-off's start to the last target's line.
//
// Needs root: it runs inside a network namespace of its own (the FTP server listens on
// 127.0.0.1:21 there), removed however the run ends.
//   build/bench/ui_rollout_bench [--targets N (300)] [--group N (10)] [--wait S (10)]

#include <unistd.h>

#include <QApplication>
#include <QSpinBox>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "batch/batch_upgrade_job.h"
#include "support/device_fleet.h"
#include "support/ftp_server.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"
#include "ui/fleet/fleet_table_model.h"
#include "ui/fleet/fleet_window.h"
#include "ui/fleet/rollout_dialog.h"
#include "upgrade/ping_reachability_probe.h"
#include "upgrade/product_type_table.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testnet::NetNamespace;

constexpr int kCanary = 5;
constexpr char kLocal[] = "127.0.0.1";
constexpr char kInterface[] = "127.68.0.1";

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
            std::fprintf(stderr, "usage: ui_rollout_bench [--targets N] [--group N] [--wait S]\n");
            std::exit(64);
        }
    }
    if (o.targets <= kCanary || o.group < 1 || o.wait < 1) {
        std::fprintf(stderr, "ui_rollout_bench: more targets than the canary, positive values\n");
        std::exit(64);
    }
    return o;
}

class PrintedBoxes final : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>&,
                       MessageButtons) override {
        std::fprintf(stderr, "message box: %s\n", text.c_str());
        return MessageAnswer::Ok;
    }
};

double MsBetween(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The probes of a run alone: Ping Count 1 to each target in turn.
double ProbesMs(std::uint32_t first, std::uint32_t last) {
    PrintedBoxes boxes;
    PingReachabilityProbe probe(boxes);
    std::FILE* log = std::fopen("/dev/null", "w");
    const auto start = Steady::now();
    for (std::uint32_t n = first; n <= last; ++n) probe.isReachable(NumberToAddress(n), 1, log);
    const double ms = MsBetween(start, Steady::now());
    if (log) std::fclose(log);
    return ms;
}

std::unique_ptr<DeviceFleet> StartDevices(std::uint32_t first, std::uint32_t last) {
    return std::make_unique<DeviceFleet>(
        NumberToAddress(first) + "-" + NumberToAddress(last),
        std::vector<std::string>{"--upgrade", "--product-type", "X1", "--sw-version", "1.0.0",
                                 "--reboot-ms", "300"},
        DeviceFleetOptions{.netns = "", .readyTimeout = 60s, .record = false});
}

struct Timed {
    double runMs = 0;         // from the start to the last target's line
    double canaryHoldMs = 0;  // from the canary's last line to the next target's line
    std::size_t lines = 0;
    bool ok = false;
};

void Report(const char* what, const Timed& t, double pacingMs) {
    const double prescribed = pacingMs + t.canaryHoldMs;
    std::printf("%s: run %.1f ms, prescribed %.1f ms (pacing %.1f + canary hold %.1f): beyond "
                "%.1f ms = %.2f %%; %zu lines%s\n",
                what, t.runMs, prescribed, pacingMs, t.canaryHoldMs, t.runMs - prescribed,
                100.0 * (t.runMs - prescribed) / prescribed, t.lines, t.ok ? "" : " (FAILED)");
}

// The rollout of every device of the Fleet window, from Start to its last line.
Timed RunRollout(int targets) {
    Timed t;
    auto messages = std::make_shared<PrintedBoxes>();
    FleetWindow fleet(RecordingChoice::From("", false), ProfileFile::SetupIni(), messages);
    RolloutHooks hooks;
    hooks.endpoints = [] {
        VerifyEndpoints endpoints;
        endpoints.unicastFrom = kInterface;
        return endpoints;
    };
    fleet.setRolloutHooks(hooks);
    const auto serve = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
    for (auto until = Steady::now() + 30s;
         (!fleet.loaded() || fleet.model()->rows().size() < std::size_t(targets)) &&
         Steady::now() < until;) {
        serve();
        if (fleet.loaded() && fleet.model()->rows().size() < std::size_t(targets)) fleet.reload();
        std::this_thread::sleep_for(5ms);
    }
    fleet.table()->selectAll();
    RolloutDialog* dialog = fleet.openRollout();
    if (!dialog || dialog->targets().size() != std::size_t(targets)) {
        std::fprintf(stderr, "rollout: %zu targets\n", dialog ? dialog->targets().size() : 0);
        return t;
    }
    dialog->findChild<QSpinBox*>("canarySize")->setValue(kCanary);
    dialog->findChild<QSpinBox*>("maxFailures")->setValue(3);
    const auto start = Steady::now();
    if (!dialog->start()) return t;
    Steady::time_point canaryLine{}, afterCanary{}, last{};
    while (dialog->rollout()->end() == RolloutEnd::Running) {
        serve();
        const RolloutRow canary = dialog->rollout()->row(kCanary - 1);
        const RolloutRow next = dialog->rollout()->row(kCanary);
        if (canary.line && canaryLine == Steady::time_point{}) canaryLine = Steady::now();
        if (next.line && afterCanary == Steady::time_point{}) afterCanary = Steady::now();
        if (dialog->rollout()->row(std::size_t(targets - 1)).line && last == Steady::time_point{})
            last = Steady::now();
        std::this_thread::sleep_for(1ms);
    }
    for (const RolloutRow& row : dialog->rollout()->rows())
        if (row.line) ++t.lines;
    t.runMs = MsBetween(start, last);
    t.canaryHoldMs = MsBetween(canaryLine, afterCanary);
    t.ok = dialog->rollout()->end() == RolloutEnd::Completed && t.lines == std::size_t(targets);
    return t;
}

// korvadesk-cli batch --targets FILE --canary 5 --verify: its lines as they come.
Timed RunCli(const std::string& targetsFile, std::uint32_t first, std::uint32_t last,
             int targets, double discoveryMs) {
    Timed t;
    auto child = testnet::ChildProcess::Start(
        {testpaths::kCliBin, "batch", "--unicast", NumberToAddress(first), NumberToAddress(last),
         "--interface", kInterface, "--seconds", "1", "--targets", targetsFile, "--canary",
         std::to_string(kCanary), "--verify", "--no-record"});
    // Its run starts after discovery, with the command's 1500 ms pause as the rollout's Start
    // does: discovery is timed apart, as the scan command makes it over the same addresses.
    const auto launched = Steady::now();
    Steady::time_point canaryLine{}, afterCanary{}, lastLine{};
    std::size_t lines = 0;
    while (lines < std::size_t(targets)) {
        const std::string out = child->output();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = out.find("                 ", at)) != std::string::npos;
             at = out.find('\n', at))
            ++count;
        const auto now = Steady::now();
        if (count >= std::size_t(kCanary) && canaryLine == Steady::time_point{}) canaryLine = now;
        if (count > std::size_t(kCanary) && afterCanary == Steady::time_point{}) afterCanary = now;
        lines = count;
        if (lines >= std::size_t(targets)) lastLine = now;
        if (now - launched > 3600s) break;
        std::this_thread::sleep_for(1ms);
    }
    const int code = child->waitForExit(600s);
    t.lines = lines;
    t.runMs = MsBetween(launched, lastLine) - discoveryMs;
    t.canaryHoldMs = MsBetween(canaryLine, afterCanary);
    t.ok = code == 0 && lines == std::size_t(targets);
    if (code != 0) std::fprintf(stderr, "korvadesk-cli exit %d\n", code);
    return t;
}

int Bench(const Options& o) {
    NetNamespace ns("robench");
    NetNamespace::Entered inside = ns.enter();
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/ui-rollout-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) return 1;
    std::filesystem::current_path(dir);
    ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    std::filesystem::create_directories(dir + "/state/korvadesk");
    FtpServer ftp(ns, FtpServer::Options{.address = kLocal, .accounts = {{"fw", "Pw-bench-7"}}});
    ftp.addFile("fw/x1-2.0.0.bin", std::string(8192, 'f'));
    ProductTypeTable table(ProfileFile::SetupIni());
    if (!table.writeEntry("X1", "2.0.0", kLocal, "fw", "Pw-bench-7", "fw/x1-2.0.0.bin") ||
        !table.writeIndex({"X1"}))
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
    ini.writeString("Scan Setting", "LOCALIP_INTERFACE", kInterface);
    const std::string targetsFile = dir + "/targets.txt";
    {
        std::ofstream list(targetsFile);
        for (std::uint32_t n = first; n <= last; ++n) list << NumberToAddress(n) << "\n";
    }
    std::printf("ui_rollout_bench: %d targets, canary %d, Max download Number %d, Download "
                "Interval %d s, inside a network namespace of its own\n",
                o.targets, kCanary, o.group, o.wait);

    int code = 0;
    const int waits = (o.targets - 1) / o.group;
    double probesMs = 0;
    double discoveryMs = 0;
    {
        // The store learns the devices as a scan of the command line finds them.
        std::unique_ptr<DeviceFleet> devices = StartDevices(first, last);
        probesMs = ProbesMs(first, last);
        const auto scanned = Steady::now();
        const testnet::CommandResult scan = testnet::RunCommand(
            {testpaths::kCliBin, "scan", "--unicast", NumberToAddress(first), NumberToAddress(last),
             "--interface", kInterface, "--seconds", "1"},
            120s);
        discoveryMs = MsBetween(scanned, Steady::now());
        if (scan.exitCode != 0) {
            std::fprintf(stderr, "scan: %s\n", scan.err.c_str());
            return 1;
        }
    }
    const double pacingMs = double(kBatchCommandPauseMs) + double(kBatchStartPauseMs) +
                            double(waits) * o.wait * 1000 + probesMs;
    std::printf("pacing: pauses 3500 ms, %d waits of %d s, probes alone %.1f ms; the command "
                "line's discovery (a scan of the targets) %.1f ms, taken off its run\n",
                waits, o.wait, probesMs, discoveryMs);
    {
        std::unique_ptr<DeviceFleet> devices = StartDevices(first, last);
        const Timed rollout = RunRollout(o.targets);
        Report("rollout", rollout, pacingMs);
        if (!rollout.ok) code = 1;
    }
    {
        std::unique_ptr<DeviceFleet> devices = StartDevices(first, last);
        const Timed cli = RunCli(targetsFile, first, last, o.targets, discoveryMs);
        Report("korvadesk-cli batch --targets", cli, pacingMs);
        if (!cli.ok) code = 1;
    }
    ftp.stop();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    if (::geteuid() != 0 || !NetNamespace::Supported()) {
        std::fprintf(stderr, "ui_rollout_bench: needs root for a network namespace of its own\n");
        return 77;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return testnet::RunWithCleanup([&] { return Bench(o); });
}
