// korvadesk-cli watch (and scan --expect) against stand-in fleets on loopback: 127.88.1.x
// (scripted changes), 127.88.2.x (inventory), 127.88.3.x (device texts in metrics),
// 127.94.0.x (rounds between sweeps) and 127.87.0.0/16 (stop signals).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "support/device_fleet.h"
#include "support/http_get.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"

using testnet::ChildProcess;
using testnet::CommandResult;
using testnet::RunCommand;

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        out.push_back(Json::parse(line));  // throws on a line that is not whole
    }
    return out;
}

std::vector<Json> DeviceEvents(const std::vector<Json>& lines) {
    std::vector<Json> out;
    for (const Json& e : lines)
        if (e["event"] != "round") out.push_back(e);
    return out;
}

std::uint64_t LastRound(const std::string& output) {
    std::uint64_t last = 0;
    for (const Json& e : JsonLines(output))
        if (e["event"] == "round") last = e["round"].get<std::uint64_t>();
    return last;
}

// Waits until the watcher has ended `rounds` more rounds than it had.
bool WaitRounds(ChildProcess& watcher, std::uint64_t rounds, std::chrono::milliseconds limit) {
    const std::uint64_t target = LastRound(watcher.output()) + rounds;
    return watcher.waitForLine("\"event\":\"round\",\"round\":" + std::to_string(target), limit);
}

std::unique_ptr<ChildProcess> Watch(std::vector<std::string> args) {
    args.insert(args.begin(), {testpaths::kCliBin, "watch"});
    return ChildProcess::Start(args);
}

std::string Describe(const std::vector<Json>& events) {
    std::string out;
    for (const Json& e : events) out += e.dump() + "\n";
    return out;
}

// Two rounds missed make a device offline: under load a watcher can be held up for a
// round, not for three. Every round sweeps the range, so that a moved device is seen at once.
const std::vector<std::string> kQuickRounds = {"--every",  "0.3",   "--offline-after",
                                               "3",        "--format", "jsonl",
                                               "--discover-every", "1"};

TEST(CliWatch, ReportsEveryScriptedChangeOnceAndNothingElse) {
    ScopedWorkDir workDir;  // the fleet database of the watch is its own
    const std::string bMac = "00-1A-2B-58-01-05", cMac = "00-1A-2B-58-01-06";
    DeviceFleet steady("127.88.1.2-127.88.1.4");
    auto b =
        std::make_unique<DeviceFleet>("127.88.1.5", std::vector<std::string>{"--uptime", "5000"});
    auto c =
        std::make_unique<DeviceFleet>("127.88.1.6", std::vector<std::string>{"--uptime", "100"});

    std::vector<std::string> args = {"--unicast", "127.88.1.2", "127.88.1.9", "--interface",
                                     "127.88.1.1"};
    args.insert(args.end(), kQuickRounds.begin(), kQuickRounds.end());
    auto watcher = Watch(args);
    ASSERT_TRUE(WaitRounds(*watcher, 2, 10s)) << watcher->output();

    // B goes down, and comes back on another version after a restart.
    b->stop();
    ASSERT_TRUE(watcher->waitForLine("\"event\":\"offline\",\"round\"", 10s)) << watcher->output();
    b = std::make_unique<DeviceFleet>("127.88.1.5",
                                      std::vector<std::string>{"--sw-version", "2.0"});
    ASSERT_TRUE(watcher->waitForLine("\"event\":\"back\"", 10s)) << watcher->output();
    ASSERT_TRUE(WaitRounds(*watcher, 2, 10s)) << watcher->output();

    // C moves to another address: both answer for a while, then only the new one.
    auto moved = std::make_unique<DeviceFleet>(
        "127.88.1.7", std::vector<std::string>{"--mac", cMac, "--uptime", "100000"});
    ASSERT_TRUE(WaitRounds(*watcher, 2, 10s)) << watcher->output();
    c->stop();
    ASSERT_TRUE(watcher->waitForLine("\"field\":\"ip_address\"", 10s)) << watcher->output();

    // Many quiet rounds after all that.
    ASSERT_TRUE(WaitRounds(*watcher, 10, 20s)) << watcher->output();
    ::kill(watcher->pid(), SIGTERM);
    ASSERT_EQ(watcher->waitForExit(5s), 0) << watcher->output();

    const auto lines = JsonLines(watcher->output());
    const auto events = DeviceEvents(lines);
    std::map<std::string, std::vector<Json>> byMac;
    for (const Json& e : events) byMac[e["mac_address"].get<std::string>()].push_back(e);
    ASSERT_EQ(byMac.size(), 5u) << Describe(events);
    for (const char* mac : {"00-1A-2B-58-01-02", "00-1A-2B-58-01-03", "00-1A-2B-58-01-04"}) {
        ASSERT_EQ(byMac[mac].size(), 1u) << Describe(events);
        EXPECT_EQ(byMac[mac][0]["event"], "appeared");
        EXPECT_EQ(byMac[mac][0]["round"], 1);
    }

    const auto& bEvents = byMac[bMac];
    ASSERT_EQ(bEvents.size(), 4u) << Describe(events);
    EXPECT_EQ(bEvents[0]["event"], "appeared");
    EXPECT_EQ(bEvents[0]["sw_version"], "1.0.0");
    EXPECT_EQ(bEvents[1]["event"], "offline");
    EXPECT_EQ(bEvents[1]["rounds_missed"], 3);
    EXPECT_EQ(bEvents[1]["round"].get<int>(), bEvents[1]["last_seen_round"].get<int>() + 3);
    EXPECT_EQ(bEvents[2]["event"], "back");
    EXPECT_EQ(bEvents[3]["event"], "changed");
    EXPECT_EQ(bEvents[3]["sw_version"], "2.0");
    EXPECT_EQ(bEvents[3]["rebooted"], true);
    ASSERT_EQ(bEvents[3]["changes"].size(), 2u) << bEvents[3].dump();
    EXPECT_EQ(bEvents[3]["changes"][0],
              (Json{{"field", "sw_version"}, {"old", "1.0.0"}, {"new", "2.0"}}));
    EXPECT_EQ(bEvents[3]["changes"][1]["field"], "up_time");
    EXPECT_GE(bEvents[3]["changes"][1]["old"].get<int>(), 5000);
    EXPECT_LT(bEvents[3]["changes"][1]["new"].get<int>(), 5000);

    const auto& cEvents = byMac[cMac];
    ASSERT_EQ(cEvents.size(), 2u) << Describe(events);
    EXPECT_EQ(cEvents[0]["event"], "appeared");
    EXPECT_EQ(cEvents[1]["event"], "changed");
    EXPECT_EQ(cEvents[1]["ip_address"], "127.88.1.7");
    EXPECT_EQ(cEvents[1]["rebooted"], false);
    EXPECT_EQ(
        cEvents[1]["changes"],
        (Json::array({{{"field", "ip_address"}, {"old", "127.88.1.6"}, {"new", "127.88.1.7"}}})));

    // Every round asked all eight addresses but the interface's, and its tally is right.
    std::uint64_t expectedRound = 1;
    for (const Json& e : lines) {
        if (e["event"] != "round") continue;
        EXPECT_EQ(e["round"], expectedRound++);
        EXPECT_EQ(e["requests"], 8);
        EXPECT_EQ(e["online"].get<int>() + e["offline"].get<int>(), 5) << e.dump();
        EXPECT_FALSE(e.contains("missing") && e["missing"] != 0);
    }
    EXPECT_GE(expectedRound, 20u);
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

CommandResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), testpaths::kCliBin);
    return RunCommand(args, 30s);
}

TEST(CliWatch, HoldsTheFleetAgainstAnInventory) {
    ScopedWorkDir dir;
    DeviceFleet fleet("127.88.2.2-127.88.2.4");
    const std::vector<std::string> targets = {"--unicast", "127.88.2.2", "127.88.2.4",
                                              "--interface", "127.88.2.1"};
    std::vector<std::string> scan = {"scan"};
    scan.insert(scan.end(), targets.begin(), targets.end());
    scan.insert(scan.end(), {"--seconds", "1"});

    auto csv = scan;
    csv.insert(csv.end(), {"--format", "csv"});
    const CommandResult listed = Cli(csv);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const std::string exact = (dir.root() / "exact.csv").string();
    WriteFile(exact, listed.out);

    // The list as it should be: without .4, with a device that is not there.
    std::string edited;
    std::istringstream in(listed.out);
    for (std::string line; std::getline(in, line);)
        if (line.find("127.88.2.4") == std::string::npos) edited += line + "\n";
    edited += "99,127.88.2.99,KV-99,,00-1a-2b-58-02-63,,,,,,,,,,,,,\r\n";
    const std::string inventory = (dir.root() / "inventory.csv").string();
    WriteFile(inventory, edited);

    auto check = scan;
    check.insert(check.end(), {"--expect", exact});
    const CommandResult same = Cli(check);
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.err, "");

    check.back() = inventory;
    const CommandResult differs = Cli(check);
    EXPECT_EQ(differs.exitCode, 2) << differs.err;
    EXPECT_EQ(differs.err,
              "missing 00-1A-2B-58-02-63 127.88.2.99 KV-99\n"
              "unexpected 00-1A-2B-58-02-04 127.88.2.4 KV-4\n");
    // The result itself is still printed as asked.
    EXPECT_NE(differs.out.find("127.88.2.3"), std::string::npos) << differs.out;

    check.back() = (dir.root() / "no-such.csv").string();
    EXPECT_EQ(Cli(check).exitCode, 1);

    std::vector<std::string> watch = {"watch"};
    watch.insert(watch.end(), targets.begin(), targets.end());
    watch.insert(watch.end(),
                 {"--every", "0.2", "--rounds", "6", "--format", "jsonl", "--expect", inventory});
    const CommandResult watched = Cli(watch);
    ASSERT_EQ(watched.exitCode, 0) << watched.err;
    const auto lines = JsonLines(watched.out);
    std::multiset<std::string> kinds;
    for (const Json& e : DeviceEvents(lines))
        kinds.insert(e["event"].get<std::string>() + " " + e["mac_address"].get<std::string>() +
                     " " + e["ip_address"].get<std::string>() + " " +
                     (e["expected"] ? "listed" : "unlisted"));
    // The scans above recorded the fleet: nothing appears again, and the unlisted device
    // is still unexpected.
    EXPECT_EQ(kinds, (std::multiset<std::string>{"unexpected 00-1A-2B-58-02-04 127.88.2.4 unlisted",
                                                 "missing 00-1A-2B-58-02-63 127.88.2.99 listed"}))
        << watched.out;
    int rounds = 0;
    for (const Json& e : lines) {
        if (e["event"] != "round") continue;
        ++rounds;
        EXPECT_EQ(e["online"], 3);
        EXPECT_EQ(e["missing"], 1);
        EXPECT_EQ(e["unexpected"], 1);
    }
    EXPECT_EQ(rounds, 6);
}

TEST(CliWatch, AReplyThatComesInTheNextRoundStillCounts) {
    ScopedWorkDir workDir;  // the fleet database of the watch is its own
    // Every reply arrives two rounds after its request: one listener across the rounds
    // takes them all, so the device stays online.
    DeviceFleet late("127.88.5.2", {"--fault", "late", "--late-ms", "700"});
    const CommandResult watched =
        Cli({"watch", "--unicast", "127.88.5.2", "127.88.5.3", "--interface", "127.88.5.1",
             "--every", "0.3", "--offline-after", "3", "--rounds", "12", "--format", "jsonl",
             "--discover-every", "1"});
    ASSERT_EQ(watched.exitCode, 0) << watched.err;
    const auto lines = JsonLines(watched.out);
    const auto events = DeviceEvents(lines);
    ASSERT_EQ(events.size(), 1u) << watched.out;
    EXPECT_EQ(events[0]["event"], "appeared");
    EXPECT_GE(events[0]["round"].get<int>(), 3);
    std::uint64_t replies = 0;
    for (const Json& e : lines)
        if (e["event"] == "round") replies += e["replies"].get<std::uint64_t>();
    // Twelve requests; the last two or three are still on their way at the end.
    EXPECT_GE(replies, 9u) << watched.out;
}

std::string Scrape(const std::string& address, int port) {
    const testnet::HttpAnswer response =
        testnet::HttpGet("http://" + address + ":" + std::to_string(port) + "/metrics");
    if (response.status != 200) return {};
    EXPECT_EQ(response.contentType, "text/plain; version=0.0.4; charset=utf-8");
    return response.body;
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST(CliWatch, DeviceTextsReachPrometheusEscapedAndTheScrapePassesPromtool) {
    if (!std::filesystem::exists("/usr/bin/promtool"))
        GTEST_SKIP() << "promtool is missing (scripts/install-deps.sh installs prometheus)";
    ScopedWorkDir dir;
    // Quotes, line breaks, backslashes, a byte that is no UTF-8 and a control character;
    // the model longer than its 31 bytes.
    const std::string model = "q\"uo\nte\\ \"} x{y=\"1\"} 1 and more after 31";
    const std::string type = std::string(30, '\\') + "\"";
    const std::string version = "v\xff\x01\n# TYPE a counter";
    DeviceFleet hostile("127.88.3.2",
                        {"--model", model, "--product-type", type, "--sw-version", version});
    DeviceFleet plain("127.88.3.3-127.88.3.4");
    auto watcher = Watch({"--unicast", "127.88.3.2", "127.88.3.4", "--interface", "127.88.3.1",
                          "--every", "0.3", "--format", "jsonl", "--metrics", "127.88.3.1"});
    ASSERT_TRUE(WaitRounds(*watcher, 1, 10s)) << watcher->output();
    const std::string scrape = Scrape("127.88.3.1", 9749);
    ASSERT_FALSE(scrape.empty());

    const auto up = Lines(scrape, "korvadesk_device_up{");
    ASSERT_EQ(up.size(), 3u) << scrape;
    EXPECT_EQ(up[0],
              "korvadesk_device_up{mac=\"00-1A-2B-58-03-02\",ip=\"127.88.3.2\","
              "model=\"q\\\"uo\\nte\\\\ \\\"} x{y=\\\"1\\\"} 1 and more\","
              "product_type=\"" +
                  std::string(60, '\\') +
                  "\\\"\","
                  "software_version=\"v\xEF\xBF\xBD\xEF\xBF\xBD\\n# TYPE a counter\"} 1")
        << scrape;
    EXPECT_EQ(Lines(scrape, "korvadesk_device_uptime_seconds{").size(), 3u);
    EXPECT_EQ(Lines(scrape, "korvadesk_devices{state=\"online\"} 3").size(), 1u) << scrape;
    EXPECT_EQ(Lines(scrape, "korvadesk_scan_rounds_total ").size(), 1u);
    EXPECT_EQ(Lines(scrape, "korvadesk_scan_requests_total ").size(), 1u);
    // Another path is no metrics page.
    EXPECT_EQ(testnet::HttpGet("http://127.88.3.1:9749/").status, 404);

    const std::string path = (dir.root() / "scrape.txt").string();
    WriteFile(path, scrape);
    const CommandResult lint = RunCommand({"promtool", "check", "metrics"}, 20s, path);
    EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err << scrape;
    EXPECT_EQ(lint.out + lint.err, "") << scrape;

    // A second watcher on the same metrics address is refused, not sharing the port.
    const CommandResult second = Cli({"watch", "--unicast", "127.88.3.2", "127.88.3.4",
                                      "--interface", "127.88.3.1", "--metrics", "127.88.3.1:9749"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("cannot listen on 127.88.3.1:9749"), std::string::npos) << second.err;
}

struct StopCase {
    std::string name;
    int signal;
    bool whileListening;  // else at once, during the first sweep
};

// Waits until this namespace has a UDP socket bound to `local` as /proc/net/udp writes it.
bool WaitForUdpSocket(const std::string& local, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream table("/proc/net/udp");
        for (std::string line; std::getline(table, line);)
            if (line.find(" " + local + " ") != std::string::npos) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class CliWatchStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(CliWatchStop, EndsCleanlyWithExitZero) {
    ScopedWorkDir workDir;  // the fleet database of the watch is its own
    std::unique_ptr<DeviceFleet> fleet;
    std::vector<std::string> args;
    if (GetParam().whileListening) {
        fleet = std::make_unique<DeviceFleet>("127.87.0.2");
        // A long round: the signal comes while it listens.
        args = {"--unicast",  "127.87.0.2", "127.87.0.9", "--interface",
                "127.87.0.1", "--every",    "60"};
    } else {
        // 65,533 requests to silent loopback addresses: the signal comes during the sweep.
        args = {"--unicast", "127.87.0.0/16", "--interface", "127.87.0.1"};
    }
    args.insert(args.end(), {"--format", "jsonl"});
    auto watcher = Watch(args);
    if (GetParam().whileListening)
        ASSERT_TRUE(watcher->waitForLine("\"event\":\"appeared\"", 10s)) << watcher->output();
    else
        ASSERT_TRUE(WaitForUdpSocket("0100577F:3A36", 10s));  // 127.87.0.1:14902, then it sweeps
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(watcher->pid(), GetParam().signal);
    EXPECT_EQ(watcher->waitForExit(5s), 0) << watcher->output();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
    // Whatever was printed is whole lines of JSON.
    const std::string output = watcher->output();
    EXPECT_TRUE(output.empty() || output.back() == '\n') << output;
    EXPECT_NO_THROW(JsonLines(output)) << output;
}

INSTANTIATE_TEST_SUITE_P(Signals, CliWatchStop,
                         ::testing::Values(StopCase{"SIGTERM during the sweep", SIGTERM, false},
                                           StopCase{"SIGINT during the sweep", SIGINT, false},
                                           StopCase{"SIGTERM while listening", SIGTERM, true},
                                           StopCase{"SIGINT while listening", SIGINT, true}),
                         [](const auto& info) { return TestCaseName(info.param.name); });

// The rounds between two sweeps: the known devices only, a new device found by the next
// sweep, and one that stops answering offline after its rounds.
constexpr int kDiscoverEvery = 4;
constexpr int kRounds = 13;

bool IsDiscoveryRound(std::uint64_t round) {
    return (round - 1) % kDiscoverEvery == 0;
}

TEST(CliWatch, AsksTheKnownDevicesAndSweepsTheRangeOnlyOnDiscoveryRounds) {
    const std::string newMac = "00-1A-2B-5E-00-05";
    DeviceFleet steady("127.94.0.2");
    auto leaving = std::make_unique<DeviceFleet>("127.94.0.3");
    // An address of the range that counts the requests it gets and never answers.
    DeviceFleet silent("127.94.0.8", {"--fault", "no-reply"});

    auto watcher = ChildProcess::Start(
        {testpaths::kCliBin, "watch", "--unicast", "127.94.0.2", "127.94.0.9", "--interface",
         "127.94.0.1", "--every", "0.3", "--offline-after", "2", "--discover-every",
         std::to_string(kDiscoverEvery), "--rounds", std::to_string(kRounds), "--format",
         "jsonl"});
    ASSERT_TRUE(watcher->waitForLine("\"event\":\"round\",\"round\":2,", 10s)) << watcher->output();

    // A device comes up between two sweeps.
    auto joined = std::make_unique<DeviceFleet>("127.94.0.5");
    const std::uint64_t endedWhenUp = LastRound(watcher->output());
    ASSERT_TRUE(watcher->waitForLine("\"mac_address\":\"" + newMac + "\"", 10s))
        << watcher->output();

    // A known device stops answering.
    leaving->stop();
    const std::uint64_t endedWhenDown = LastRound(watcher->output());
    ASSERT_EQ(watcher->waitForExit(20s), 0) << watcher->output();
    std::this_thread::sleep_for(DeviceFleet::kCountFlushLag);

    const auto lines = JsonLines(watcher->output());
    std::uint64_t appearedRound = 0;
    std::map<std::uint64_t, std::uint64_t> requests;
    const Json* offline = nullptr;
    for (const Json& e : lines) {
        if (e["event"] == "round") requests[e["round"].get<std::uint64_t>()] = e["requests"];
        if (e["event"] == "appeared" && e["mac_address"] == newMac)
            appearedRound = e["round"].get<std::uint64_t>();
        if (e["event"] == "offline") {
            ASSERT_EQ(offline, nullptr) << watcher->output();
            offline = &e;
        }
    }
    ASSERT_EQ(requests.size(), std::size_t(kRounds)) << watcher->output();

    // Found by a sweep, and by the first one that began after it was up: round
    // endedWhenUp + 1 may have passed its address already.
    std::uint64_t nextSweep = endedWhenUp + 2;
    while (!IsDiscoveryRound(nextSweep)) ++nextSweep;
    EXPECT_TRUE(IsDiscoveryRound(appearedRound)) << appearedRound;
    EXPECT_LE(appearedRound, nextSweep) << watcher->output();
    EXPECT_GT(appearedRound, endedWhenUp) << watcher->output();

    // Offline after its two rounds, between sweeps as well.
    ASSERT_NE(offline, nullptr) << watcher->output();
    EXPECT_EQ((*offline)["ip_address"], "127.94.0.3");
    EXPECT_EQ((*offline)["rounds_missed"], 2);
    EXPECT_EQ((*offline)["round"].get<std::uint64_t>(),
              (*offline)["last_seen_round"].get<std::uint64_t>() + 2);
    EXPECT_LE((*offline)["round"].get<std::uint64_t>(), endedWhenDown + 3);

    // A sweep asks the range's eight addresses; a round between asks the known devices,
    // the offline one included.
    unsigned sweeps = 0;
    for (const auto& [round, count] : requests) {
        if (IsDiscoveryRound(round)) {
            ++sweeps;
            EXPECT_EQ(count, 8u) << "round " << round;
        } else {
            EXPECT_EQ(count, appearedRound < round ? 3u : 2u) << "round " << round;
        }
    }
    // What reached the stand-ins: the silent address only on the sweeps, a known device
    // every round.
    EXPECT_EQ(silent.discoveryRequests("127.94.0.8"), sweeps);
    EXPECT_EQ(steady.discoveryRequests("127.94.0.2"), unsigned(kRounds));
    EXPECT_EQ(joined->discoveryRequests("127.94.0.5"), unsigned(kRounds) - appearedRound + 1);
}

TEST(CliWatch, RefusesWhatCannotMakeAWatch) {
    struct Refused {
        std::vector<std::string> args;
        std::string message;
    };
    const Refused cases[] = {
        {{"--unicast", "127.87.0.2", "127.87.0.9"}, "--unicast needs --interface LOCAL"},
        {{"--unicast", "127.87.0.0/33", "--interface", "127.87.0.1"}, "not an IPv4 address block"},
        {{"--unicast", "127.87.0.5/24", "--interface", "127.87.0.1"},
         "127.87.0.5/24 has host bits set: 127.87.0.0/24"},
        {{"--broadcast", "--unicast", "127.87.0.0/24"}, "excludes"},
        {{"--unicast", "127.87.0.0/24", "--interface", "127.87.0.1", "--metrics", "localhost:80"},
         "--metrics takes ADDR or ADDR:PORT"},
        {{"--unicast", "127.87.0.0/24", "--interface", "127.87.0.1", "--every", "0"}, "--every"},
        {{"--unicast", "127.87.0.0/24", "--interface", "127.87.0.1", "--format", "csv"},
         "--format"},
        {{"--unicast", "127.87.0.0/24", "--interface", "127.87.0.1", "--format", "json"},
         "--format json needs --rounds N"},
    };
    for (const Refused& c : cases) {
        std::vector<std::string> args = {"watch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 64) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
