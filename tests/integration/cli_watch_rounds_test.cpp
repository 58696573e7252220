// korvadesk-cli watch --unicast between its sweeps, against stand-ins on 127.94.0.x: the
// rounds between two sweeps ask only the known devices, a new device is found by the next
// sweep, and a device that stops answering is offline after its rounds.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"

using testnet::ChildProcess;

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr int kDiscoverEvery = 4;
constexpr int kRounds = 13;

std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(Json::parse(line));
    return out;
}

std::uint64_t LastRound(const std::string& output) {
    std::uint64_t last = 0;
    for (const Json& e : JsonLines(output))
        if (e["event"] == "round") last = e["round"].get<std::uint64_t>();
    return last;
}

bool IsDiscoveryRound(std::uint64_t round) {
    return (round - 1) % kDiscoverEvery == 0;
}

TEST(CliWatchRounds, AskTheKnownDevicesAndSweepTheRangeOnlyOnDiscoveryRounds) {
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

}  // namespace
