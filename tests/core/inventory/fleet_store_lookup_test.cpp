// A sighting of a few devices on a file that knows many more: the store reads only what
// the sighting touches (its replies' records and the devices last seen where it covers), and
// every rule still holds, across connections, other writers and ranges that cross the
// blocks of the address index.

#include "inventory/fleet_store.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
    // Clearing the whole field first leaves zeros after a shorter text; a longer one is cut at the
    // size of the field.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Up since 900, so that no reboot is seen: the sighting's time goes in.
DeviceInfo Reply(const std::string& address, const std::string& mac,
                 const std::string& version = "1.0", long time = 1000) {
    // The up time grows with the sighting's time: 100 at time 1000, 1100 at time 2000. Both put
    // the start at 900, so the change lists in these tests hold no reboot entry.
    const long upTime = time - 900;
    DeviceInfo d{};
    Set(d.ip_address, address);
    Set(d.mac_address, mac);
    Set(d.model, "KV-200");
    Set(d.product_type, "KV");
    Set(d.sw_version, version);
    Set(d.up_time, std::to_string(upTime));
    return d;
}

std::uint32_t Ip(const char* text) {
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &a), 1) << text;
    // Host byte order, so that addresses compare as numbers and a range can run across a block
    // boundary.
    return ntohl(a.s_addr);
}

DiscoveryCoverage Covering(const char* first, const char* last) {
    return {{{Ip(first), Ip(last)}}};
}

// Puts n into the last three bytes: 0x090001 gives 02:00:00:09:00:01. The background uses 09 in
// the fourth byte, the random rounds 01 and the subjects 00, so the three groups never share a
// MAC.
std::string Mac(int n) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", (n >> 16) & 0xff, (n >> 8) & 0xff,
                  n & 0xff);
    return mac;
}

// The devices a subject sighting must not need: far more than its replies.
constexpr int kBackground = 400;

class FleetStoreLookupTest : public ::testing::Test {
protected:
    // Every test starts from 405 devices, 400 in the background and 5 subjects, all seen at time
    // 1000. The connection closes when this returns, so a test's own connection starts with
    // nothing in memory and has to find its records in the file.
    void SetUp() override {
        auto store = open();
        ASSERT_TRUE(store);
        // No coverage is given, so this sighting says nothing about devices that stay silent, and
        // its devices remain in state New.
        Sighting first{1000, {}, {}, true};
        for (int n = 1; n <= kBackground; ++n)
            first.replies.push_back(Reply("10.9." + std::to_string(n / 250) + "." +
                                              std::to_string(1 + n % 250),
                                          Mac(0x090000 + n)));
        for (const auto& [mac, address] : subjects()) first.replies.push_back(Reply(address, mac));
        ASSERT_TRUE(store->recordSighting(first));
    }

    // Either side of the 10.0.0/10.0.1 block boundary, and "10.0.10.3", which shares its
    // first characters with 10.0.1.x.
    static std::map<std::string, std::string> subjects() {
        return {{kEdgeLow, "10.0.0.250"}, {kEdgeHigh, "10.0.1.3"},     {kOutside, "10.0.1.30"},
                {kLookalike, "10.0.10.3"}, {kElsewhere, "192.168.5.5"}};
    }

    // Each call makes a separate connection to the same file. The message must be empty as well,
    // so an open that succeeds with a remark also fails the test.
    std::unique_ptr<FleetStore> open() {
        FleetStore::Opened opened = FleetStore::Open({(m_dir.root() / "fleet.db").string(), false});
        EXPECT_TRUE(opened.message.empty()) << opened.message;
        return std::move(opened.store);
    }

    // A key the store does not know fails the test but does not stop it; New is returned merely to
    // have a value.
    static StoredState State(FleetStore& store, const std::string& key) {
        const auto d = store.device(key);
        EXPECT_TRUE(d) << key;
        return d ? d->state : StoredState::New;
    }

    // Writes each change as field:old>new, so a device's whole history compares as one list. The
    // first entry is state:>new, as a new device had no state before.
    static std::vector<std::string> Changes(FleetStore& store, const std::string& key) {
        std::vector<std::string> out;
        for (const auto& c : store.changes(key, 0))
            out.push_back(c.field + ":" + c.oldValue + ">" + c.newValue);
        return out;
    }

    static constexpr char kEdgeLow[] = "02:00:00:00:00:01";
    static constexpr char kEdgeHigh[] = "02:00:00:00:00:02";
    static constexpr char kOutside[] = "02:00:00:00:00:03";
    static constexpr char kLookalike[] = "02:00:00:00:00:04";
    static constexpr char kElsewhere[] = "02:00:00:00:00:05";

    // Belongs to the fixture and so outlives the connections a test body opens; each test gets a
    // folder, and thus a file, of its own.
    ScopedWorkDir m_dir;
};

// Three sightings, each through a new connection, so every step works from what the one before
// left in the file and not from memory.
TEST_F(FleetStoreLookupTest, SilentDevicesWhereASmallSightingCoversGoOfflineAndComeBack) {
    {
        auto store = open();
        // 10.0.0.250-10.0.1.5 hears the low edge only.
        ASSERT_TRUE(store->recordSighting(
            {2000, {Reply("10.0.0.250", kEdgeLow, "1.0", 2000)}, Covering("10.0.0.250", "10.0.1.5"), true}));
        EXPECT_EQ(State(*store, kEdgeLow), StoredState::Online);
        EXPECT_EQ(State(*store, kEdgeHigh), StoredState::Offline);
        // Offline counts from the last time the device was heard, 1000, not from the sighting at
        // 2000 that missed it.
        EXPECT_EQ(store->device(kEdgeHigh)->offlineSince, 1000);
        // This one and the next were silent too, but they lie outside the range, and silence there
        // proves nothing.
        EXPECT_EQ(State(*store, kOutside), StoredState::New);
        EXPECT_EQ(State(*store, kLookalike), StoredState::New);
        // A count of one shows that none of the 400 background devices was touched.
        EXPECT_EQ(store->devices({StoredState::Offline, std::nullopt}).size(), 1u);
    }
    {
        auto store = open();
        // The roles are swapped: the high edge answers and returns to Online, while the low edge,
        // last heard at 2000, goes offline as of that time.
        ASSERT_TRUE(store->recordSighting(
            {3000, {Reply("10.0.1.3", kEdgeHigh, "1.0", 3000)}, Covering("10.0.0.250", "10.0.1.5"), true}));
        EXPECT_EQ(Changes(*store, kEdgeHigh),
                  (std::vector<std::string>{"state:>new", "state:new>offline", "state:offline>online"}));
        EXPECT_EQ(State(*store, kEdgeLow), StoredState::Offline);
        EXPECT_EQ(store->device(kEdgeLow)->offlineSince, 2000);
    }
    {
        // A range far wider than a block: every silent device of 10/8, none elsewhere.
        auto store = open();
        ASSERT_TRUE(store->recordSighting(
            {4000, {Reply("10.0.1.3", kEdgeHigh, "1.0", 4000)}, Covering("10.0.0.0", "10.255.255.255"), true}));
        // All 400 background devices lie in 10.9.x.x and are silent. With them go the low edge,
        // already offline, and the two subjects that the narrow range had missed.
        EXPECT_EQ(store->devices({StoredState::Offline, std::nullopt}).size(),
                  static_cast<std::size_t>(kBackground) + 3);  // low edge, outside, lookalike
        EXPECT_EQ(State(*store, kEdgeHigh), StoredState::Online);
        EXPECT_EQ(State(*store, kElsewhere), StoredState::New);
    }
}

TEST_F(FleetStoreLookupTest, ARepliesRecordIsFoundByItsKeyWhereverItWasLastSeen) {
    auto store = open();
    // Another spelling of its MAC, a new address outside what was covered, a new version.
    std::string upper = kOutside;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(store->recordSighting(
        {2000, {Reply("10.0.2.7", upper, "2.0", 2000)}, Covering("10.0.2.0", "10.0.2.255"), true}));
    const auto d = store->device(kOutside);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->firstSeen, 1000);
    EXPECT_EQ(d->state, StoredState::Online);
    EXPECT_EQ(FieldText(d->identity.ip_address), "10.0.2.7");
    // The step from New to Online has no entry of its own, although the state above is Online;
    // only the address and the version count as changes here.
    EXPECT_EQ(Changes(*store, kOutside),
              (std::vector<std::string>{"state:>new", "address:10.0.1.30>10.0.2.7",
                                        "sw_version:1.0>2.0"}));
    // Still 405 devices: the reply updated a record and added none.
    EXPECT_EQ(store->devices({}).size(), static_cast<std::size_t>(kBackground) + 5);
    const auto spans = store->presence(kOutside, 0);
    ASSERT_EQ(spans.size(), 1u);  // it answered the last sighting that covered it
    EXPECT_EQ(spans[0].to, 2000);
}

// At 2000 a device without a MAC is stored under its address. At 2100 a MAC answers from that
// address, and the record passes to it: the key changes while the first sighting stays 2000, and
// the total rises by one, to 406, not by two.
TEST_F(FleetStoreLookupTest, ARecordKeptByItsAddressTakesTheMacThatLaterAnswersFromIt) {
    {
        // This connection closes before the next one opens, so the record kept by address has to
        // be found in the file.
        auto store = open();
        ASSERT_TRUE(store->recordSighting({2000, {Reply("10.0.3.3", "", "1.0", 2000)}, {}, true}));
    }
    auto store = open();
    ASSERT_TRUE(store->recordSighting({2100, {Reply("10.0.3.3", "02:00:00:00:00:99", "1.0", 2100)}, {}, true}));
    const auto d = store->device("02:00:00:00:00:99");
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->keyedByAddress);
    EXPECT_EQ(d->firstSeen, 2000);
    EXPECT_EQ(store->devices({}).size(), static_cast<std::size_t>(kBackground) + 6);
}

// Each connection may keep devices in memory, and a commit by the other makes them stale. Both
// directions are checked: a version that b wrote, and an address that b changed.
TEST_F(FleetStoreLookupTest, WhatAnotherConnectionWroteIsNotWrittenAgain) {
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a->recordSighting({2000, {Reply("10.0.0.250", kEdgeLow, "1.0", 2000)}, {}, true}));
    ASSERT_TRUE(b->recordSighting({2010, {Reply("10.0.0.250", kEdgeLow, "2.0", 2010)}, {}, true}));
    // a held the device at 1.0: it must see b's commit, not record the same change again.
    ASSERT_TRUE(a->recordSighting({2020, {Reply("10.0.0.250", kEdgeLow, "2.0", 2020)}, {}, true}));
    // Had a compared the reply with the 1.0 it held, the step from 1.0 to 2.0 would stand here
    // twice.
    EXPECT_EQ(Changes(*a, kEdgeLow), (std::vector<std::string>{"state:>new", "sw_version:1.0>2.0"}));
    // b moved a device into a range a reads next.
    ASSERT_TRUE(b->recordSighting({2030, {Reply("10.0.4.4", kLookalike, "1.0", 2030)}, {}, true}));
    ASSERT_TRUE(a->recordSighting({2040, {}, Covering("10.0.4.0", "10.0.4.255"), true}));
    EXPECT_EQ(State(*a, kLookalike), StoredState::Offline);
}

TEST_F(FleetStoreLookupTest, TheWatchersVerdictReachesADeviceNoSightingReadYet) {
    auto store = open();
    // Nothing has been read on this connection yet, so the first key must be fetched from the
    // file. The second key belongs to no device: the call still succeeds, and the offline count
    // below stays at one.
    ASSERT_TRUE(store->markOffline({kElsewhere, "02:00:00:00:77:77"}, 5000));
    EXPECT_EQ(State(*store, kElsewhere), StoredState::Offline);
    // The verdict arrives at 5000, but the device was last heard at 1000, and that is the time
    // kept.
    EXPECT_EQ(store->device(kElsewhere)->offlineSince, 1000);
    EXPECT_EQ(Changes(*store, kElsewhere), (std::vector<std::string>{"state:>new", "state:new>offline"}));
    EXPECT_EQ(store->devices({StoredState::Offline, std::nullopt}).size(), 1u);
}

// Everything a file holds, to compare two files.
std::string Contents(FleetStore& store) {
    std::string out;
    for (const StoredDevice& d : store.devices({}))
        out += d.key + " " + FieldText(d.identity.ip_address) + " " + FieldText(d.identity.sw_version) +
               " " + StoredStateName(d.state) + " " + std::to_string(d.firstSeen) + " " +
               std::to_string(d.lastSeen) + " " + std::to_string(d.offlineSince) + "\n";
    // An empty key with time 0 asks for the changes of all devices from the start, and the
    // presence call below works the same way. Rows stay in the order the store gives, so a
    // difference in order counts as a difference.
    for (const StoredChange& c : store.changes("", 0))
        out += std::to_string(c.time) + " " + c.key + " " + c.field + " " + c.oldValue + ">" +
               c.newValue + "\n";
    for (const PresenceSpan& p : store.presence("", 0))
        out += p.key + " " + std::to_string(p.from) + "-" + std::to_string(p.to) + "\n";
    return out;
}

// "" when equal, else the first line where they part.
std::string FirstDifference(const std::string& a, const std::string& b) {
    // Everything before the first difference is equal, so one line number, counted from 0, and one
    // start position serve both texts.
    std::size_t line = 0, start = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
            return "line " + std::to_string(line) + ": " + a.substr(start, a.find('\n', start) - start) +
                   " | " + b.substr(start, b.find('\n', start) - start);
        }
        if (a[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
    return "";
}

TEST_F(FleetStoreLookupTest, OneLongConnectionAndAFreshOneEachTimeRecordTheSame) {
    // The same random rounds (devices moving, upgrading, falling silent, losing their MAC;
    // ranges of every width) into this file through one connection and into a copy through a
    // new connection each round: what stays in memory between rounds changes nothing.
    const std::string copy = (m_dir.root() / "copy.db").string();
    {
        auto seed = open();
        ASSERT_TRUE(seed->batch([&](FleetStore&) { return true; }));
    }
    // The seeding connection has closed by now. On the last close SQLite folds a write-ahead log,
    // if there is one, back into the main file, and the main file is all that gets copied.
    std::filesystem::copy_file(m_dir.root() / "fleet.db", copy);
    auto longLived = open();
    // A fixed seed gives the same rounds on every run, so a failure can be repeated by its round
    // number.
    std::mt19937 random(7);
    const auto address = [&](int n) {
        return "10.0." + std::to_string(n / 50) + "." + std::to_string(200 + n % 50);
    };
    for (int round = 0; round < 300; ++round) {
        Sighting s{2000 + round * 5, {}, {}, random() % 3 != 0};
        const int first = static_cast<int>(random() % 200);
        // The range covers 1, 4, 41 or up to 200 addresses; the min below cuts it off at the last
        // address.
        const int width = std::array{0, 3, 40, 199}[random() % 4];
        s.coverage = Covering(address(first).c_str(), address(std::min(199, first + width)).c_str());
        // One round in five covers nothing, so its silent devices must be left as they are.
        if (random() % 5 == 0) s.coverage.ranges.clear();
        for (int k = static_cast<int>(random() % 4); k > 0; --k) {
            const int n = static_cast<int>(random() % 200);
            // One reply in four comes from an address picked at random, so devices move and may
            // land on an address another device has used.
            const int at = random() % 4 == 0 ? static_cast<int>(random() % 200) : n;
            // One reply in ten carries no MAC and can only be known by its address; one in six
            // reports the other version, so versions go back as well as forward.
            s.replies.push_back(Reply(address(at), random() % 10 == 0 ? "" : Mac(0x010000 + n),
                                      random() % 6 == 0 ? "2.0" : "1.0", s.time));
        }
        ASSERT_TRUE(longLived->recordSighting(s)) << round;
        // Lives for one round only, so the copy is always written by a store that has nothing left
        // over from earlier rounds.
        FleetStore::Opened fresh = FleetStore::Open({copy, false});
        ASSERT_TRUE(fresh.store) << fresh.message;
        ASSERT_TRUE(fresh.store->recordSighting(s)) << round;
        // Happens after rounds 49, 99 and so on up to 299, with the same key and time for both
        // files.
        if (round % 50 == 49) {
            std::vector<std::string> gone{Mac(0x010000 + round % 200)};
            ASSERT_TRUE(longLived->markOffline(gone, s.time));
            ASSERT_TRUE(fresh.store->markOffline(gone, s.time));
        }
    }
    FleetStore::Opened other = FleetStore::Open({copy, true});
    ASSERT_TRUE(other.store);
    // Guards the comparison below: two files in which no device had ever gone offline would agree
    // without proving much.
    EXPECT_GT(longLived->devices({StoredState::Offline, std::nullopt}).size(), 0u);
    EXPECT_EQ(FirstDifference(Contents(*other.store), Contents(*longLived)), "");
}

}  // namespace

namespace {

TEST_F(FleetStoreLookupTest, DevicesOneAtATimeAreTheListInItsOrder) {
    auto store = open();
    // Puts the high edge offline, so the filter on Offline has a device to find.
    ASSERT_TRUE(store->recordSighting(
        {2000, {Reply("10.0.0.250", kEdgeLow, "1.0", 2000)}, Covering("10.0.0.250", "10.0.1.5"), true}));
    // The last filter asks for "none", a product no device here has, so the case where neither way
    // of reading finds anything is compared too.
    for (const DeviceFilter& filter :
         {DeviceFilter{}, DeviceFilter{StoredState::Offline, std::nullopt},
          DeviceFilter{std::nullopt, std::string("KV")}, DeviceFilter{std::nullopt, std::string("none")}}) {
        std::string listed, visited;
        for (const StoredDevice& d : store->devices(filter))
            listed += d.key + " " + FieldText(d.identity.ip_address) + " " + StoredStateName(d.state) + "\n";
        store->eachDevice(filter, [&](const StoredDevice& d) {
            visited += d.key + " " + FieldText(d.identity.ip_address) + " " + StoredStateName(d.state) + "\n";
            return true;
        });
        EXPECT_EQ(visited, listed);
    }
    std::size_t seen = 0;
    // The callback's return value says whether to go on: it is true for the first two devices and
    // false for the third, so the visit must end at exactly three.
    store->eachDevice({}, [&](const StoredDevice&) { return ++seen < 3; });
    EXPECT_EQ(seen, 3u);
    // The read is over: the store answers the next one.
    EXPECT_EQ(store->devices({}).size(), static_cast<std::size_t>(kBackground) + 5);
}

}  // namespace
