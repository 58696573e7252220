// The rounds of a watch with the time handed in: each event once, none over quiet rounds.

#include "watch/fleet_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/device_field.h"
#include "support/test_case_name.h"

namespace {

using namespace std::chrono_literals;
using Time = FleetWatch::TimePoint;

struct Reply {
    std::string mac;
    std::string ip;
    std::string sw = "1.0";
    std::string type = "AP200";
    std::string upTime = "100";
};

DeviceInfo Device(const Reply& r) {
    DeviceInfo d;
    SetField(d.mac_address, r.mac);
    SetField(d.ip_address, r.ip);
    SetField(d.sw_version, r.sw);
    SetField(d.product_type, r.type);
    SetField(d.up_time, r.upTime);
    SetField(d.model, "KV-" + r.ip.substr(r.ip.rfind('.') + 1));
    return d;
}

// One event as "type mac" (and the changes), for comparing whole sequences.
std::string Describe(const FleetEvent& e) {
    std::string text = FleetEventName(e.type);
    if (e.type == FleetEventType::Round) return text;
    text += " " + FieldText(e.device.mac_address);
    if (FieldText(e.device.mac_address).empty()) text += FieldText(e.device.ip_address);
    for (const FieldChange& c : e.changes) text += " " + c.field + ":" + c.before + ">" + c.after;
    if (e.rebooted) text += " rebooted";
    return text;
}

// Drives a FleetWatch round by round on a clock of its own, 5 s a round.
class Rounds {
public:
    explicit Rounds(FleetWatchOptions options = {},
                    std::optional<DeviceInventory> inventory = std::nullopt)
        : m_watch(options, std::move(inventory)) {}

    // One whole round in which `replies` answer; the events without the Round event.
    std::vector<std::string> round(const std::vector<Reply>& replies) {
        std::vector<std::string> out;
        m_watch.beginRound(m_now);
        for (const Reply& r : replies) {
            m_now += 1ms;
            for (const FleetEvent& e : m_watch.observe(Device(r), m_now))
                out.push_back(Describe(e));
        }
        m_now += 5s;
        const auto ended = m_watch.endRound(m_now, RoundSummary{});
        EXPECT_FALSE(ended.empty());
        EXPECT_EQ(ended.back().type, FleetEventType::Round);
        m_last = ended.back();
        for (std::size_t i = 0; i + 1 < ended.size(); ++i) out.push_back(Describe(ended[i]));
        return out;
    }

    // Several quiet rounds; every event they gave.
    std::vector<std::string> rounds(int count, const std::vector<Reply>& replies) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            const auto more = round(replies);
            out.insert(out.end(), more.begin(), more.end());
        }
        return out;
    }

    void wait(std::chrono::seconds gap) { m_now += gap; }
    void seed(const Reply& r, bool online, unsigned missed) {
        m_watch.seed(Device(r), online, m_now - 60s, missed);
    }
    const FleetWatch& watch() const { return m_watch; }
    const FleetEvent& lastRound() const { return m_last; }

private:
    FleetWatch m_watch;
    Time m_now{};
    FleetEvent m_last;
};

using Events = std::vector<std::string>;

const Reply kA{"00-1A-2B-00-00-0A", "10.0.0.10"};
const Reply kB{"00-1A-2B-00-00-0B", "10.0.0.11"};
const Reply kC{"00-1A-2B-00-00-0C", "10.0.0.12"};

TEST(FleetWatch, AQuietFleetAppearsOnceAndThenSaysNothing) {
    Rounds rounds;
    EXPECT_EQ(rounds.round({kA, kB, kC}),
              (Events{"appeared 00-1A-2B-00-00-0A", "appeared 00-1A-2B-00-00-0B",
                      "appeared 00-1A-2B-00-00-0C"}));
    // Up time moving on is no change; answering twice in a round is no change.
    Reply a = kA, b = kB;
    for (int i = 0; i < 50; ++i) {
        a.upTime = b.upTime = std::to_string(105 + 5 * i);
        EXPECT_EQ(rounds.round({a, b, b, kC}), Events{}) << "round " << i + 2;
    }
    EXPECT_EQ(rounds.lastRound().summary.online, 3u);
    EXPECT_EQ(rounds.lastRound().summary.replies, 4u);
    EXPECT_EQ(rounds.watch().round(), 51u);
}

// A device known from the store before the first round, offline after 3 rounds.
struct SeedCase {
    std::string name;
    bool online;
    unsigned missed;  // rounds counted as missed already
    std::vector<std::vector<Reply>> rounds;
    std::vector<Events> events;  // per round
};

class FleetWatchSeeded : public ::testing::TestWithParam<SeedCase> {};

TEST_P(FleetWatchSeeded, StartsFromWhatTheStoreKnows) {
    const SeedCase& c = GetParam();
    Rounds rounds;
    rounds.seed(kA, c.online, c.missed);
    ASSERT_EQ(c.rounds.size(), c.events.size());
    for (std::size_t i = 0; i < c.rounds.size(); ++i)
        EXPECT_EQ(rounds.round(c.rounds[i]), c.events[i]) << "round " << i + 1;
}

const Reply kA2{"00-1A-2B-00-00-0A", "10.0.0.10", "2.0"};

INSTANTIATE_TEST_SUITE_P(
    Known, FleetWatchSeeded,
    ::testing::Values(
        SeedCase{"online answers: nothing new", true, 0, {{kA}, {kA}}, {{}, {}}},
        SeedCase{"online answers on another version",
                 true,
                 0,
                 {{kA2}},
                 {{"changed 00-1A-2B-00-00-0A sw_version:1.0>2.0"}}},
        SeedCase{"online and silent: offline after the set rounds",
                 true,
                 0,
                 {{}, {}, {}},
                 {{}, {}, {"offline 00-1A-2B-00-00-0A"}}},
        SeedCase{"stale and silent: offline in the first round",
                 true,
                 2,
                 {{}, {}},
                 {{"offline 00-1A-2B-00-00-0A"}, {}}},
        SeedCase{"stale and answering: online as it was", true, 2, {{kA}, {}, {}},
                 {{}, {}, {}}},
        SeedCase{"offline answers: back", false, 0, {{kA}}, {{"back 00-1A-2B-00-00-0A"}}},
        SeedCase{"offline and silent: nothing", false, 0, {{}, {}, {}, {}}, {{}, {}, {}, {}}}),
    [](const auto& info) { return TestCaseName(info.param.name); });

struct OfflineCase {
    unsigned offlineAfter;
};

class FleetWatchOffline : public ::testing::TestWithParam<OfflineCase> {};

TEST_P(FleetWatchOffline, OfflineAfterTheSetRoundsOnceThenBackOnce) {
    FleetWatchOptions options;
    options.offlineAfterRounds = GetParam().offlineAfter;
    Rounds rounds(options);
    rounds.round({kA, kB});
    // One round short of the limit: nothing yet, and answering again resets the count.
    EXPECT_EQ(rounds.rounds(int(GetParam().offlineAfter) - 1, {kA}), Events{});
    EXPECT_EQ(rounds.round({kA, kB}), Events{});
    EXPECT_EQ(rounds.rounds(int(GetParam().offlineAfter) - 1, {kA}), Events{});
    EXPECT_EQ(rounds.round({kA}), Events{"offline 00-1A-2B-00-00-0B"});
    EXPECT_EQ(rounds.lastRound().summary.offline, 1u);
    EXPECT_EQ(rounds.rounds(10, {kA}), Events{});
    EXPECT_EQ(rounds.round({kA, kB}), Events{"back 00-1A-2B-00-00-0B"});
    EXPECT_EQ(rounds.rounds(5, {kA, kB}), Events{});
    EXPECT_EQ(rounds.lastRound().summary.offline, 0u);
    EXPECT_EQ(rounds.lastRound().summary.online, 2u);
}

INSTANTIATE_TEST_SUITE_P(Rounds, FleetWatchOffline,
                         ::testing::Values(OfflineCase{1}, OfflineCase{3}, OfflineCase{5}),
                         [](const auto& info) {
                             return "After" + std::to_string(info.param.offlineAfter);
                         });

struct ChangeCase {
    std::string name;
    Reply next;
    std::string expected;  // "" for no event
};

class FleetWatchChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FleetWatchChange, IsReportedOnceWithOldAndNew) {
    Rounds rounds;
    Reply first = kA;
    first.upTime = "5000";
    rounds.round({first});
    const Events expected = GetParam().expected.empty() ? Events{} : Events{GetParam().expected};
    EXPECT_EQ(rounds.round({GetParam().next}), expected);
    EXPECT_EQ(rounds.rounds(5, {GetParam().next}), Events{});
}

Reply With(Reply r, std::string Reply::*field, std::string value) {
    r.*field = std::move(value);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FleetWatchChange,
    ::testing::Values(
        ChangeCase{"software version", With(With(kA, &Reply::upTime, "5005"), &Reply::sw, "2.0"),
                   "changed 00-1A-2B-00-00-0A sw_version:1.0>2.0"},
        ChangeCase{"address", With(With(kA, &Reply::upTime, "5005"), &Reply::ip, "10.0.0.99"),
                   "changed 00-1A-2B-00-00-0A ip_address:10.0.0.10>10.0.0.99"},
        ChangeCase{"product type", With(With(kA, &Reply::upTime, "5005"), &Reply::type, "CPE310"),
                   "changed 00-1A-2B-00-00-0A product_type:AP200>CPE310"},
        ChangeCase{"up time backwards", With(kA, &Reply::upTime, "12"),
                   "changed 00-1A-2B-00-00-0A up_time:5000>12 rebooted"},
        ChangeCase{"up time forwards", With(kA, &Reply::upTime, "9000"), ""},
        ChangeCase{"up time unreadable", With(kA, &Reply::upTime, ""), ""},
        ChangeCase{
            "all at once",
            With(With(With(kA, &Reply::upTime, "3"), &Reply::sw, "2.1"), &Reply::ip, "10.0.0.98"),
            "changed 00-1A-2B-00-00-0A ip_address:10.0.0.10>10.0.0.98 sw_version:1.0>2.1 "
            "up_time:5000>3 rebooted"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST(FleetWatch, ADeviceBackAfterARestartIsBackAndChanged) {
    FleetWatchOptions options;
    options.offlineAfterRounds = 2;
    Rounds rounds(options);
    Reply a = With(kA, &Reply::upTime, "7200");
    rounds.round({a});
    EXPECT_EQ(rounds.rounds(2, {}), Events{"offline 00-1A-2B-00-00-0A"});
    a = With(With(kA, &Reply::upTime, "40"), &Reply::sw, "1.1");
    EXPECT_EQ(rounds.round({a}),
              (Events{"back 00-1A-2B-00-00-0A",
                      "changed 00-1A-2B-00-00-0A sw_version:1.0>1.1 up_time:7200>40 rebooted"}));
}

TEST(FleetWatch, TwoAddressesWithOneMacInARoundDoNotSwapEveryRound) {
    Rounds rounds;
    const Reply twin = With(kA, &Reply::ip, "10.0.0.200");
    rounds.round({kA});
    EXPECT_EQ(rounds.rounds(10, {kA, twin}), Events{});
    EXPECT_EQ(FieldText(rounds.watch().devices().at(kA.mac).device.ip_address), kA.ip);
}

// Whichever of the two answers first in a round: the device stays at its known address
// while that answers, and moves once, at the end of the first round without it.
TEST(FleetWatch, AMoveIsTakenOnceWhenTheKnownAddressFallsSilent) {
    Rounds rounds;
    const Reply moved = With(kA, &Reply::ip, "10.0.0.200");
    rounds.round({kA});
    EXPECT_EQ(rounds.round({moved, kA}), Events{});
    EXPECT_EQ(rounds.round({kA, moved}), Events{});
    EXPECT_EQ(rounds.round({moved, kA}), Events{});
    EXPECT_EQ(rounds.round({moved}),
              (Events{"changed 00-1A-2B-00-00-0A ip_address:10.0.0.10>10.0.0.200"}));
    EXPECT_EQ(rounds.rounds(5, {moved}), Events{});
    EXPECT_EQ(FieldText(rounds.watch().devices().at(kA.mac).device.ip_address), moved.ip);
}

TEST(FleetWatch, ADeviceWithoutMacIsKeptByItsAddress) {
    Rounds rounds;
    const Reply noMac{"", "10.0.0.50"};
    const Reply otherNoMac{"", "10.0.0.51"};
    EXPECT_EQ(rounds.round({noMac, otherNoMac}),
              (Events{"appeared 10.0.0.50", "appeared 10.0.0.51"}));
    EXPECT_EQ(rounds.rounds(5, {noMac, otherNoMac}), Events{});
}

DeviceInventory Inventory(const std::string& csv) {
    std::string error;
    auto inventory = DeviceInventory::Parse(csv, "inventory.csv", &error);
    EXPECT_TRUE(inventory) << error;
    return inventory.value_or(DeviceInventory{});
}

TEST(FleetWatch, AnInventoryGivesMissingAndUnexpectedOnceEach) {
    FleetWatchOptions options;
    options.offlineAfterRounds = 2;
    // A and B listed, and one device that never answers; C is not listed.
    Rounds rounds(options, Inventory("mac_address,ip_address,model\r\n"
                                     "00-1A-2B-00-00-0A,10.0.0.10,KV-10\r\n"
                                     "00-1a-2b-00-00-0b,10.0.0.11,KV-11\r\n"
                                     "00:1A:2B:00:00:0F,10.0.0.15,KV-15\r\n"));
    EXPECT_EQ(rounds.round({kA, kC}),
              (Events{"appeared 00-1A-2B-00-00-0A", "appeared 00-1A-2B-00-00-0C",
                      "unexpected 00-1A-2B-00-00-0C", "missing 00-1A-2B-00-00-0B",
                      "missing 00-1A-2B-00-00-0F"}));
    EXPECT_EQ(rounds.lastRound().summary.missing, 2u);
    EXPECT_EQ(rounds.lastRound().summary.unexpected, 1u);
    EXPECT_EQ(rounds.rounds(5, {kA, kC}), Events{});

    // The missing one turns up; a listed one goes offline and so is missing again.
    EXPECT_EQ(rounds.round({kA, kB, kC}), Events{"appeared 00-1A-2B-00-00-0B"});
    EXPECT_EQ(rounds.lastRound().summary.missing, 1u);
    EXPECT_EQ(rounds.rounds(2, {kB, kC}),
              (Events{"offline 00-1A-2B-00-00-0A", "missing 00-1A-2B-00-00-0A"}));
    // The unexpected one goes and comes back: unexpected again as it comes online.
    EXPECT_EQ(rounds.rounds(2, {kB}), Events{"offline 00-1A-2B-00-00-0C"});
    EXPECT_EQ(rounds.lastRound().summary.unexpected, 0u);
    EXPECT_EQ(rounds.round({kB, kC}),
              (Events{"back 00-1A-2B-00-00-0C", "unexpected 00-1A-2B-00-00-0C"}));
    EXPECT_EQ(rounds.rounds(5, {kB, kC}), Events{});
    EXPECT_EQ(rounds.lastRound().summary.missing, 2u);
}

TEST(FleetWatch, ADeviceGoneLongerThanTheForgetTimeIsForgotten) {
    FleetWatchOptions options;
    options.offlineAfterRounds = 1;
    options.forgetAfter = std::chrono::seconds(60);
    Rounds rounds(options, Inventory("mac_address,model\n00-1A-2B-00-00-0A,listed\n"));
    rounds.round({kA, kB});
    EXPECT_EQ(rounds.round({}), (Events{"offline 00-1A-2B-00-00-0A", "missing 00-1A-2B-00-00-0A",
                                        "offline 00-1A-2B-00-00-0B"}));
    rounds.wait(std::chrono::seconds(40));
    EXPECT_EQ(rounds.round({}), Events{});
    EXPECT_EQ(rounds.watch().devices().size(), 2u);
    rounds.wait(std::chrono::seconds(10));
    // B is gone; A is what the inventory lists again, still missing, not reported again.
    EXPECT_EQ(rounds.round({}), Events{});
    ASSERT_EQ(rounds.watch().devices().size(), 1u);
    const WatchedDevice& a = rounds.watch().devices().at(kA.mac);
    EXPECT_FALSE(a.answered);
    EXPECT_EQ(FieldText(a.device.model), "listed");
    EXPECT_EQ(rounds.lastRound().summary.offline, 0u);
    EXPECT_EQ(rounds.lastRound().summary.missing, 1u);
    // Both answer again as if new.
    EXPECT_EQ(rounds.round({kA, kB}),
              (Events{"appeared 00-1A-2B-00-00-0A", "appeared 00-1A-2B-00-00-0B",
                      "unexpected 00-1A-2B-00-00-0B"}));
}

}  // namespace
