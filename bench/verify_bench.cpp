// korvadesk-cli batch --verify over stand-in devices in upgrade mode that fetch their firmware
// from a real FTP server, inside a network namespace of its own (root):
//   300 targets, reboot times spread over 5-30 s, 10 % stays-old, 5 % never-back,
//   5 % other-version: every verdict right; each upgraded verdict at most 3 s after its
//   device answers again; at most one request per device in any 2 s; the CPU time and peak
//   RSS of the command beside the same batch without --verify (the difference is the
//   verification's).
//   3,000 targets: the same figures, for memory that stays flat.
// The batch is paced as the engine paces it: groups of the largest Max download Number it
// takes (10), a Download Interval of --wait-seconds (1) between them. The waits are read
// from when the result lines came (a gap of the interval or more holds one) and taken out:
// what is left per target is the probe, the hand-off and the engine's own.
//
//   build-bench/bench/verify_bench [--targets N (300)] [--big N (3000; 0: skip)]
//                                  [--verify-seconds N (60)] [--wait-seconds N (1)]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "support/device_fleet.h"
#include "support/ftp_server.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/verdict_line.h"
#include "upgrade/product_type_table.h"

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testnet::NetNamespace;

constexpr char kLocal[] = "127.0.0.1";
constexpr char kOld[] = "1.0.0";
constexpr char kNew[] = "2.0.0";

struct Options {
    int targets = 300;
    int big = 3000;
    int verifySeconds = 60;
    int waitSeconds = 1;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--targets" && hasValue)
            o.targets = std::atoi(argv[++i]);
        else if (a == "--big" && hasValue)
            o.big = std::atoi(argv[++i]);
        else if (a == "--verify-seconds" && hasValue)
            o.verifySeconds = std::atoi(argv[++i]);
        else if (a == "--wait-seconds" && hasValue)
            o.waitSeconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: verify_bench [--targets N] [--big N] [--verify-seconds N] "
                         "[--wait-seconds N]\n");
            std::exit(64);
        }
    }
    if (o.waitSeconds < 1 || o.waitSeconds > kBatchMaxWaitTime) {
        std::fprintf(stderr, "verify_bench: waits of 1-%d s\n", kBatchMaxWaitTime);
        std::exit(64);
    }
    if (o.targets < 20 || o.big < 0 || o.verifySeconds < 31) {
        std::fprintf(stderr, "verify_bench: at least 20 targets, a deadline over 30 s\n");
        std::exit(64);
    }
    return o;
}

// Which kind each device is: of every 20, two stay old, one never comes back, one comes
// back on another version.
enum class Kind { Upgrades, StaysOld, NeverBack, OtherVersion };
Kind KindOf(int i) {
    switch (i % 20) {
        case 3:
        case 13:
            return Kind::StaysOld;
        case 7:
            return Kind::NeverBack;
        case 17:
            return Kind::OtherVersion;
        default:
            return Kind::Upgrades;
    }
}
const char* ExpectedVerdict(Kind kind) {
    switch (kind) {
        case Kind::StaysOld:
            return "unchanged";
        case Kind::NeverBack:
            return "not-back";
        case Kind::OtherVersion:
            return "other-version";
        case Kind::Upgrades:
            break;
    }
    return "upgraded";
}

struct Command {
    int exitCode = -1;
    double cpuSeconds = 0;
    long peakKb = 0;
    double wallSeconds = 0;
    std::string out;
    // The command's RSS over its life, every 250 ms, and when each output line came.
    std::vector<std::pair<SteadyClock::time_point, long>> rss;
    std::vector<std::pair<SteadyClock::time_point, std::string>> lines;
};

long RssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Runs argv with its standard output read here; its CPU time and peak RSS from wait4.
Command Run(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = SteadyClock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    Command c;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            const long kb = RssKb(pid);
            if (kb > 0) c.rss.emplace_back(SteadyClock::now(), kb);
            std::this_thread::sleep_for(250ms);
        }
    });
    char buffer[65536];
    std::string partial;
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        c.out.append(buffer, std::size_t(n));
        partial.append(buffer, std::size_t(n));
        for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
            c.lines.emplace_back(SteadyClock::now(), partial.substr(0, end));
            partial.erase(0, end + 1);
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    done = true;
    sampler.join();
    c.wallSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    c.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    c.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    c.peakKb = usage.ru_maxrss;
    return c;
}

void WriteSettings(int waitSeconds) {
    ProfileFile ini = ProfileFile::SetupIni();
    ProductTypeTable(ini).writeEntry("X1", kNew, kLocal, "fw", "Pw-bench-19", "fw/x1.bin");
    ProductTypeTable(ini).writeIndex({"X1"});
    ini.writeString(kBatchSection, kBatchUpgradeModeKey, "0");
    ini.writeString(kBatchSection, kBatchStartIpKey, "127.0.0.2");
    ini.writeString(kBatchSection, kBatchEndIpKey, "127.0.0.2");
    ini.writeString(kBatchSection, kBatchPingCountKey, "1");
    ini.writeString(kBatchSection, kBatchGetVersionKey, "0");
    ini.writeString(kBatchSection, kBatchPingTimeOutKey, "1");
    ini.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
    // The largest group the engine takes; a short interval, as a hand-edited setup.ini may
    // hold it.
    ini.writeString(kBatchSection, kBatchMaxDownloadNumKey,
                    std::to_string(kBatchMaxMaxDownloadNum));
    ini.writeString(kBatchSection, kBatchWaitTimeKey, std::to_string(waitSeconds));
}

struct Fleet {
    std::uint32_t first = 0;
    int count = 0;
    std::unique_ptr<DeviceFleet> devices;
    std::string address(int i) const { return NumberToAddress(first + std::uint32_t(i)); }
    std::string last() const { return address(count - 1); }
};

// Reboot times spread evenly over 5-30 s, the kinds as KindOf says.
Fleet StartFleet(const ScopedWorkDir& dir, std::uint32_t first, int count, bool logRequests) {
    Fleet f;
    f.first = first;
    f.count = count;
    const auto path = dir.root() / ("identities-" + NumberToAddress(first) + ".txt");
    std::ofstream ids(path);
    for (int i = 0; i < count; ++i) {
        ids << f.address(i) << " reboot-ms=" << 5000 + std::int64_t(i) * 25000 / (count - 1);
        switch (KindOf(i)) {
            case Kind::StaysOld:
                ids << " fault=stays-old";
                break;
            case Kind::NeverBack:
                ids << " fault=never-back";
                break;
            case Kind::OtherVersion:
                ids << " fault=other-version";
                break;
            case Kind::Upgrades:
                break;
        }
        ids << "\n";
    }
    ids.close();
    std::vector<std::string> args = {"--upgrade", "--product-type",  "X1",         "--sw-version",
                                     kOld,        "--identity-file", path.string()};
    if (logRequests) args.push_back("--record-getall");
    DeviceFleetOptions options;
    options.readyTimeout = 60s;
    f.devices = std::make_unique<DeviceFleet>(f.address(0) + "-" + f.last(), args, options);
    return f;
}

Command Batch(const Fleet& f, bool verify, int verifySeconds) {
    std::vector<std::string> argv = {
        testpaths::kCliBin, "batch", "--unicast", f.address(0), f.last(),
        "--interface",      kLocal,  "--seconds", "2"};
    if (verify) {
        argv.insert(argv.end(), {"--verify", "--verify-seconds", std::to_string(verifySeconds)});
    }
    return Run(argv);
}

struct Verdict {
    std::string verdict;
    double seconds = 0;
};

std::map<std::string, Verdict> Verdicts(const std::string& out) {
    std::map<std::string, Verdict> verdicts;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (const std::optional<VerdictLine> v = ParseVerdictLine(line))
            verdicts[v->address] = {v->verdict, v->value()};
    return verdicts;
}

struct Figures {
    int wrong = 0;
    int missing = 0;
    int upgraded = 0;
    double worstLagSeconds = 0;  // from the device's return to its verdict
    double meanLagSeconds = 0;
    int lagOver3s = 0;
    // Between two verification requests to one device, as the device took them: its own
    // handling (a record written per request) shifts a request by a few ms.
    double shortestGapSeconds = 1e9;
    int gapsUnder2s = 0;
    int gapsUnder1950ms = 0;
    std::size_t requests = 0;
};

// The verdicts against the kinds, and when each came against the device's own record.
Figures Check(const Fleet& f, const std::map<std::string, Verdict>& verdicts, bool requests) {
    Figures r;
    double lagSum = 0;
    for (int i = 0; i < f.count; ++i) {
        const std::string address = f.address(i);
        const auto found = verdicts.find(address);
        if (found == verdicts.end()) {
            ++r.missing;
            continue;
        }
        const Kind kind = KindOf(i);
        if (found->second.verdict != ExpectedVerdict(kind)) {
            ++r.wrong;
            std::fprintf(stderr, "%s: %s, expected %s\n", address.c_str(),
                         found->second.verdict.c_str(), ExpectedVerdict(kind));
        }
        if (kind == Kind::Upgrades && found->second.verdict == "upgraded") {
            // The download starts as the hand-off's connection closes: the verdict's
            // moment is that plus its seconds (one decimal).
            const auto events = f.devices->stateEvents(address, 3, 0ms);
            std::optional<SteadyClock::time_point> fetching, up;
            for (const auto& e : events) {
                if (e.event.rfind("fetching", 0) == 0) fetching = e.at;
                if (e.event == std::string("up ") + kNew) up = e.at;
            }
            if (fetching && up) {
                const double lag =
                    std::chrono::duration<double>(*fetching - *up).count() + found->second.seconds;
                r.worstLagSeconds = std::max(r.worstLagSeconds, lag);
                lagSum += lag;
                if (lag > 3.0) ++r.lagOver3s;
                ++r.upgraded;
            }
        }
        if (!requests) continue;
        std::optional<SteadyClock::time_point> previous;
        for (const auto& request : f.devices->discoveryLog(address)) {
            if (request.from == std::string(kLocal) + ":14902") continue;  // discovery
            ++r.requests;
            if (previous) {
                const double gap = std::chrono::duration<double>(request.at - *previous).count();
                r.shortestGapSeconds = std::min(r.shortestGapSeconds, gap);
                if (gap < 2.0) ++r.gapsUnder2s;
                if (gap < 1.95) ++r.gapsUnder1950ms;
            }
            previous = request.at;
        }
    }
    if (r.upgraded) r.meanLagSeconds = lagSum / r.upgraded;
    return r;
}

// The run's pace from its result lines: the gaps of an interval or more hold a wait each
// (a target alone takes far less); the others are one target each.
struct Pacing {
    int lines = 0;
    int waits = 0;
    double waitBeyondMs = 0;  // mean, beyond the interval
    double perTargetMs = 0;   // outside the waits
};
Pacing PacingOf(const Command& c, int waitSeconds) {
    std::vector<SteadyClock::time_point> at;
    for (const auto& [when, line] : c.lines)
        if (line.find("                 ") != std::string::npos) at.push_back(when);
    Pacing p;
    p.lines = int(at.size());
    if (at.size() < 2) return p;
    const double interval = waitSeconds * 1000.0;
    std::vector<double> gaps, targetGaps;
    for (std::size_t i = 1; i < at.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
        if (gaps.back() < interval) targetGaps.push_back(gaps.back());
    }
    std::sort(targetGaps.begin(), targetGaps.end());
    const double oneTarget = targetGaps.empty() ? 0 : targetGaps[targetGaps.size() / 2];
    double span = 0, waited = 0;
    for (double gap : gaps) {
        span += gap;
        if (gap < interval) continue;
        ++p.waits;
        waited += gap - oneTarget;
    }
    if (p.waits) p.waitBeyondMs = waited / p.waits - interval;
    p.perTargetMs = (span - waited) / double(gaps.size());
    return p;
}

void PrintPacing(const char* label, const Command& c, int waitSeconds) {
    const Pacing p = PacingOf(c, waitSeconds);
    std::printf(
        "  %s %d lines, %d waits of %d s (beyond it by %.1f ms on average), %.2f ms per "
        "target outside the waits\n",
        label, p.lines, p.waits, waitSeconds, p.waitBeyondMs, p.perTargetMs);
}

void Measure(const ScopedWorkDir& dir, std::uint32_t first, int count, int verifySeconds,
             bool requests, int waitSeconds) {
    WriteSettings(waitSeconds);
    std::printf("\n%d targets (%s-%s), deadline %d s:\n", count, NumberToAddress(first).c_str(),
                NumberToAddress(first + std::uint32_t(count - 1)).c_str(), verifySeconds);
    std::fflush(stdout);
    Command verified;
    Figures figures;
    {
        const Fleet fleet = StartFleet(dir, first, count, requests);
        verified = Batch(fleet, true, verifySeconds);
        figures = Check(fleet, Verdicts(verified.out), requests);
    }
    Command plain;
    {
        const Fleet fleet = StartFleet(dir, first, count, false);
        plain = Batch(fleet, false, verifySeconds);
    }
    std::printf("  batch --verify: exit %d, %.1f s wall, %.2f s CPU, peak RSS %ld kB\n",
                verified.exitCode, verified.wallSeconds, verified.cpuSeconds, verified.peakKb);
    std::printf("  batch alone:    exit %d, %.1f s wall, %.2f s CPU, peak RSS %ld kB\n",
                plain.exitCode, plain.wallSeconds, plain.cpuSeconds, plain.peakKb);
    PrintPacing("paced, --verify:", verified, waitSeconds);
    PrintPacing("paced, alone:   ", plain, waitSeconds);
    std::printf("  verification:   %.2f s CPU, %+ld kB peak RSS (%.2f kB per target)\n",
                verified.cpuSeconds - plain.cpuSeconds, verified.peakKb - plain.peakKb,
                double(verified.peakKb - plain.peakKb) / count);
    // The verification alone: from the run's last line on, it only verifies.
    SteadyClock::time_point runEnded =
        verified.lines.empty() ? SteadyClock::time_point{} : verified.lines.front().first;
    for (const auto& [at, line] : verified.lines)
        if (line.find("                 ") != std::string::npos) runEnded = at;
    long atRunEnd = -1, most = 0, last = -1;
    for (const auto& [at, kb] : verified.rss) {
        if (at < runEnded) continue;
        if (atRunEnd < 0) atRunEnd = kb;
        most = std::max(most, kb);
        last = kb;
    }
    std::printf(
        "  RSS while only verifying (%d targets): %ld kB when the run ended, at most %ld "
        "kB, %ld kB at the end\n",
        count, atRunEnd, most, last);
    std::printf("  verdicts: %d wrong, %d missing (of %d)\n", figures.wrong, figures.missing,
                count);
    std::printf(
        "  upgraded verdict after the device answers again: mean %.2f s, worst %.2f s, "
        "%d over 3 s (of %d)\n",
        figures.meanLagSeconds, figures.worstLagSeconds, figures.lagOver3s, figures.upgraded);
    if (requests)
        std::printf(
            "  verification requests: %zu, shortest gap to one device %.3f s as the device "
            "took them (%d under 2 s, %d under 1.95 s)\n",
            figures.requests, figures.shortestGapSeconds, figures.gapsUnder2s,
            figures.gapsUnder1950ms);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    std::string why;
    if (::geteuid() != 0 || !FtpServer::Supported(&why)) {
        std::fprintf(stderr, "verify_bench needs root and the FTP server: %s\n", why.c_str());
        return 1;
    }
    ScopedWorkDir dir;
    std::filesystem::create_directories(dir.stateDir());
    NetNamespace ns("vbench");
    const NetNamespace::Entered inside = ns.enter();
    FtpServer ftp(ns, {.address = kLocal, .accounts = {{"fw", "Pw-bench-19"}}});
    ftp.addFile("fw/x1.bin", std::string(16384, 'f'));

    Measure(dir, AddressToNumber("127.1.0.1"), options.targets, options.verifySeconds, true,
            options.waitSeconds);
    if (options.big > 0)
        Measure(dir, AddressToNumber("127.2.0.1"), options.big, options.verifySeconds, false,
                options.waitSeconds);
    return 0;
}
