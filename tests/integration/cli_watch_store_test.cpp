// korvadesk-cli watch across a restart, with the fleet database in the test's own state
// folder, against stand-ins on 127.89.1.x.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "inventory/fleet_store.h"
#include "support/device_fleet.h"
#include "support/http_get.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using testnet::ChildProcess;
using testnet::CommandResult;
using testnet::RunCommand;

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kA = "00-1A-2B-59-01-02";  // answers all along
const std::string kB = "00-1A-2B-59-01-03";  // stops while no watch runs
const std::string kC = "00-1A-2B-59-01-04";  // comes back on another version

std::vector<Json> Events(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(Json::parse(line));
    return out;
}

std::string Describe(const std::vector<Json>& events) {
    std::string out;
    for (const Json& e : events) out += e.dump() + "\n";
    return out;
}

// Offline after 2 rounds of 0.5 s: a device silent for more than a second when the watch
// starts is stale.
std::vector<std::string> WatchArgs() {
    return {testpaths::kCliBin,
            "watch",
            "--unicast",
            "127.89.1.2",
            "127.89.1.5",
            "--interface",
            "127.89.1.1",
            "--every",
            "0.5",
            "--offline-after",
            "2",
            "--format",
            "jsonl"};
}

std::unique_ptr<FleetStore> ReadStore(const std::string& path) {
    FleetStore::Opened opened = FleetStore::Open({path, true});
    EXPECT_TRUE(opened.store) << opened.message;
    return std::move(opened.store);
}

std::vector<std::string> Samples(const std::string& scrape, const std::string& name) {
    std::vector<std::string> out;
    std::istringstream in(scrape);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + "{", 0) == 0) out.push_back(line);
    return out;
}

std::string SampleOf(const std::vector<std::string>& samples, const std::string& mac) {
    for (const std::string& s : samples)
        if (s.find("mac=\"" + mac + "\"") != std::string::npos) return s.substr(s.rfind(' ') + 1);
    return "none";
}

TEST(CliWatchStore, ARestartStartsFromTheFleetAsTheStoreKnowsIt) {
    ScopedWorkDir dir;  // XDG_STATE_HOME: the database is the default one inside it
    const std::string db = (dir.stateDir() / "fleet.db").string();
    // The product type's SwVer for the outdated metric.
    ScopedWorkDir::writeFile(dir.root() / "setup.ini", "[KV-PT]\r\nP_Type=7\r\nSwVer=2.0\r\n");
    const std::vector<std::string> identity = {"--product-type", "KV-PT"};
    DeviceFleet a("127.89.1.2", identity);
    auto b = std::make_unique<DeviceFleet>("127.89.1.3", identity);
    auto c = std::make_unique<DeviceFleet>(
        "127.89.1.4", std::vector<std::string>{"--product-type", "KV-PT", "--uptime", "5000"});

    auto first = WatchArgs();
    first.insert(first.end(), {"--rounds", "3"});
    const CommandResult watched = RunCommand(first, 30s);
    ASSERT_EQ(watched.exitCode, 0) << watched.err;
    std::multiset<std::string> appeared;
    for (const Json& e : Events(watched.out))
        if (e["event"] == "appeared") appeared.insert(e["mac_address"].get<std::string>());
    ASSERT_EQ(appeared, (std::multiset<std::string>{kA, kB, kC})) << watched.out;

    // While no watch runs: B stops, C restarts on 2.0; then longer than offline-after
    // rounds pass since the store last saw them.
    b.reset();
    c.reset();
    c = std::make_unique<DeviceFleet>(
        "127.89.1.4", std::vector<std::string>{"--product-type", "KV-PT", "--sw-version", "2.0"});
    StoreTime lastSeen = 0;
    {
        auto store = ReadStore(db);
        ASSERT_TRUE(store);
        const auto known = store->device(kB);
        ASSERT_TRUE(known);
        EXPECT_NE(known->state, StoredState::Offline);
        lastSeen = known->lastSeen;
    }
    while (std::time(nullptr) <= lastSeen + 1) std::this_thread::sleep_for(50ms);

    auto second = WatchArgs();
    second.insert(second.end(), {"--metrics", "127.89.1.1:9751"});
    const auto started = std::time(nullptr);
    auto watcher = ChildProcess::Start(second);
    ASSERT_TRUE(watcher->waitForLine("\"event\":\"round\",\"round\":3", 15s)) << watcher->output();
    const testnet::HttpAnswer scrape =
        testnet::HttpGet(std::string("http://127.89.1.1:9751/metrics"));
    ASSERT_EQ(scrape.status, 200) << scrape.error;
    ::kill(watcher->pid(), SIGTERM);
    ASSERT_EQ(watcher->waitForExit(5s), 0) << watcher->output();

    // Nobody appears again; B is offline at the end of round 1, C changed in round 1.
    std::map<std::string, std::vector<Json>> byMac;
    Json round1;
    for (const Json& e : Events(watcher->output())) {
        if (e["event"] == "round") {
            if (e["round"] == 1) round1 = e;
            continue;
        }
        byMac[e["mac_address"].get<std::string>()].push_back(e);
    }
    const std::string described = Describe(Events(watcher->output()));
    EXPECT_TRUE(byMac[kA].empty()) << described;
    ASSERT_EQ(byMac[kB].size(), 1u) << described;
    EXPECT_EQ(byMac[kB][0]["event"], "offline");
    EXPECT_EQ(byMac[kB][0]["round"], 1);
    ASSERT_EQ(byMac[kC].size(), 1u) << described;
    EXPECT_EQ(byMac[kC][0]["event"], "changed");
    EXPECT_EQ(byMac[kC][0]["round"], 1);
    EXPECT_EQ(byMac[kC][0]["sw_version"], "2.0");
    EXPECT_EQ(round1["online"], 2) << round1.dump();
    EXPECT_EQ(round1["offline"], 1) << round1.dump();

    // The new metrics: last sightings as wall times, outdated against setup.ini.
    const auto lastSeenSamples =
        Samples(scrape.body, "korvadesk_device_last_seen_timestamp_seconds");
    ASSERT_EQ(lastSeenSamples.size(), 3u) << scrape.body;
    EXPECT_GE(std::stoll(SampleOf(lastSeenSamples, kA)), started) << scrape.body;
    EXPECT_LE(std::stoll(SampleOf(lastSeenSamples, kB)), lastSeen) << scrape.body;
    EXPECT_NE(scrape.body.find("# TYPE korvadesk_device_last_seen_timestamp_seconds gauge\n"),
              std::string::npos);
    const auto outdated = Samples(scrape.body, "korvadesk_device_outdated");
    EXPECT_EQ(SampleOf(outdated, kA), "1") << scrape.body;
    EXPECT_EQ(SampleOf(outdated, kC), "0") << scrape.body;
    EXPECT_NE(scrape.body.find("# HELP korvadesk_device_outdated "), std::string::npos);

    // The store has what happened: B offline, C's change, presence spans, two watch runs.
    auto store = ReadStore(db);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->device(kB));
    EXPECT_EQ(store->device(kB)->state, StoredState::Offline);
    EXPECT_EQ(store->device(kB)->offlineSince, lastSeen);
    EXPECT_NE(store->device(kA)->state, StoredState::Offline);
    EXPECT_EQ(FieldText(store->device(kC)->identity.sw_version), "2.0");
    bool versionChange = false;
    for (const StoredChange& change : store->changes(kC, 0))
        if (change.field == "sw_version" && change.oldValue == "1.0.0" && change.newValue == "2.0")
            versionChange = true;
    EXPECT_TRUE(versionChange);
    const auto aPresence = store->presence(kA, 0);
    ASSERT_FALSE(aPresence.empty());
    EXPECT_GE(aPresence.back().to, started);
    // Compact: a handful of spans, not a row per round.
    EXPECT_LE(aPresence.size(), 2u);
    const auto bPresence = store->presence(kB, 0);
    ASSERT_EQ(bPresence.size(), 1u);
    EXPECT_LE(bPresence[0].to, lastSeen);
    const auto runs = store->runs("", 0);
    ASSERT_EQ(runs.size(), 2u);
    for (const StoredRun& run : runs) {
        EXPECT_EQ(run.started.kind, RunKind::Watch);
        EXPECT_NE(run.end, 0);
        EXPECT_FALSE(run.incomplete);
        EXPECT_NE(run.started.scanSettings.find("every=0.5"), std::string::npos)
            << run.started.scanSettings;
    }
}

TEST(CliWatchStore, ExpectsTheStoresDevicesAndRecordsNothingWithNoRecord) {
    ScopedWorkDir dir;
    const std::string db = (dir.stateDir() / "fleet.db").string();
    DeviceFleet a("127.89.1.2");
    auto b = std::make_unique<DeviceFleet>("127.89.1.3");
    auto first = WatchArgs();
    first.insert(first.end(), {"--rounds", "1"});
    ASSERT_EQ(RunCommand(first, 30s).exitCode, 0);

    // B is gone; a device the store never saw answers.
    b.reset();
    DeviceFleet stranger("127.89.1.5");
    auto check = WatchArgs();
    check.insert(check.end(), {"--rounds", "3", "--expect", "inventory", "--no-record"});
    const CommandResult watched = RunCommand(check, 30s);
    ASSERT_EQ(watched.exitCode, 0) << watched.err;
    std::multiset<std::string> kinds;
    for (const Json& e : Events(watched.out))
        if (e["event"] != "round")
            kinds.insert(e["event"].get<std::string>() + " " + e["mac_address"].get<std::string>());
    // The store's devices are the expected set and known already: B goes offline and is
    // missing, only the stranger appears, unexpected.
    EXPECT_EQ(kinds, (std::multiset<std::string>{"offline " + kB, "missing " + kB,
                                                 "appeared 00-1A-2B-59-01-05",
                                                 "unexpected 00-1A-2B-59-01-05"}))
        << watched.out;

    // --no-record left the store as it was: one run, no stranger, B still online there.
    auto store = ReadStore(db);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->runs("", 0).size(), 1u);
    EXPECT_FALSE(store->device("00-1A-2B-59-01-05"));
    ASSERT_TRUE(store->device(kB));
    EXPECT_NE(store->device(kB)->state, StoredState::Offline);
}

}  // namespace
