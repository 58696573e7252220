// The store's rules on a clock of the test's own, against real SQLite files and a real
// PostgreSQL server of the test's own: one suite for both back ends.

#include "inventory/fleet_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <string>

#include "discovery/device_fields.h"
#include "support/store_backend.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Copies at most N bytes by the string's own length, so zero bytes inside the text go in too. Text
// of N bytes or more fills the field and leaves no terminating zero.
template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
    // Clears what an earlier call left. Without it, writing "3" over "110" in up_time would read
    // back as "310".
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Builds one device's answer. The serial number is derived from the MAC, so two replies with the
// same MAC differ only in what the caller passes. The up time defaults to "100" however late the
// round is, so a test that leaves it out relies on the store tolerating a few seconds' lag, or
// expects a reboot after a long gap.
DeviceInfo Reply(const std::string& address, const std::string& mac, const std::string& version = "1.0",
                 const std::string& upTime = "100") {
    DeviceInfo d{};
    Set(d.ip_address, address);
    Set(d.mac_address, mac);
    Set(d.model, "KV-200");
    Set(d.product_type, "KV");
    Set(d.sw_version, version);
    Set(d.serial_number, "S-" + mac);
    Set(d.up_time, upTime);
    return d;
}

// Both bounds are inclusive: 0x0A0000FF is 10.0.0.255.
DiscoveryCoverage Net10() {
    return {{{0x0A000000u, 0x0A0000FFu}}};  // 10.0.0.0/24
}

Sighting Round(StoreTime time, std::vector<DeviceInfo> replies, DiscoveryCoverage coverage = Net10(),
               bool markSilentOffline = true) {
    return {time, std::move(replies), std::move(coverage), markSilentOffline};
}

// Spelled in lower case because tests compare these directly with the keys the store returns.
constexpr char kMacA[] = "00:1a:2b:3c:4d:01";
constexpr char kMacB[] = "00:1a:2b:3c:4d:02";

// Each test runs once per back end, on a location and work directory of its own. Tests open their
// stores themselves, so one test can close and reopen a store or hold several on the same
// location, each writing for its own site.
class FleetStoreTest : public ::testing::TestWithParam<StoreBackend> {
protected:
    void SetUp() override { KD_REQUIRE_STORE(where); }
    // Each call opens a separate store on the same location. The check on the message is an EXPECT
    // because gtest's ASSERT macros work only in functions returning void. After a failed open the
    // caller may therefore get a null pointer, which is why some tests assert the result before
    // using it.
    std::unique_ptr<FleetStore> open(const std::string& site = "") {
        FleetStore::Opened opened = FleetStore::Open({where.location(), false, site});
        EXPECT_TRUE(opened.message.empty()) << opened.message;
        // The move is spelled out because a member of a local object is not moved implicitly on
        // return, and a unique_ptr cannot be copied.
        return std::move(opened.store);
    }

    // Flattens a device's history, in the order the store returns it, to strings like
    // "sw_version:1.0>2.0". A first appearance has no old value and reads "state:>new". Comparing
    // the whole vector thus checks order and also that nothing extra was recorded.
    std::vector<std::string> fields(FleetStore& store, const std::string& key) {
        std::vector<std::string> out;
        for (const auto& c : store.changes(key, 0)) out.push_back(c.field + ":" + c.oldValue + ">" + c.newValue);
        return out;
    }

    // Must stay declared before the location below: members are initialized in order of
    // declaration, and the location is built from this directory's root.
    ScopedWorkDir dir;
    StoreLocation where{GetParam(), dir.root(), "127.34.1.1"};
};

TEST_P(FleetStoreTest, ANewDeviceIsNewThenOnlineAndKeepsItsFirstSighting) {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->recordSighting(Round(1000, {Reply("10.0.0.5", kMacA)})));
    auto d = store->device(kMacA);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->state, StoredState::New);
    EXPECT_EQ(d->firstSeen, 1000);
    EXPECT_EQ(d->lastSeen, 1000);
    EXPECT_EQ(FieldText(d->identity.ip_address), "10.0.0.5");
    EXPECT_EQ(FieldText(d->identity.serial_number), std::string("S-") + kMacA);
    EXPECT_EQ(fields(*store, kMacA), std::vector<std::string>{"state:>new"});

    // Five seconds later with an up time five seconds higher, so the second reply differs from the
    // first in nothing the store counts as a change.
    ASSERT_TRUE(store->recordSighting(Round(1005, {Reply("10.0.0.5", kMacA, "1.0", "105")})));
    d = store->device(kMacA);
    EXPECT_EQ(d->state, StoredState::Online);
    EXPECT_EQ(d->firstSeen, 1000);
    EXPECT_EQ(d->lastSeen, 1005);
    EXPECT_EQ(FieldText(d->identity.up_time), "105");
    // Found by its address too, and under another spelling of its MAC.
    EXPECT_TRUE(store->device("10.0.0.5"));
    EXPECT_TRUE(store->device("00:1A:2B:3C:4D:01"));
    // Still only the appearance: the step from new to online is a state but not a recorded change,
    // unlike going offline or coming back.
    EXPECT_EQ(fields(*store, kMacA).size(), 1u);
}

// Runs each case against a store of its own. Two sightings ten seconds apart differ in one watched
// field, and the history must hold the appearance plus exactly that one change.
TEST_P(FleetStoreTest, EachWatchedFieldRecordsItsChange) {
    struct Case {
        const char* field;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(DeviceInfo&);
        const char* oldValue;
        const char* newValue;
    };
    const Case cases[] = {
        {"address", [](DeviceInfo& d) { Set(d.ip_address, "10.0.0.9"); }, "10.0.0.5", "10.0.0.9"},
        {"sw_version", [](DeviceInfo& d) { Set(d.sw_version, "2.0"); }, "1.0", "2.0"},
        {"product_type", [](DeviceInfo& d) { Set(d.product_type, "KW"); }, "KV", "KW"},
        {"model", [](DeviceInfo& d) { Set(d.model, "KV-300"); }, "KV-200", "KV-300"},
        {"serial_number", [](DeviceInfo& d) { Set(d.serial_number, "X"); }, "S-00:1a:2b:3c:4d:01", "X"},
        {"reboot", [](DeviceInfo& d) { Set(d.up_time, "3"); }, "100", "3"},
    };
    // The location is made fresh before each store is opened. Otherwise the history of one case
    // would add to that of the next, as all of them use the same MAC.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        where.fresh();
        auto store = open();
        ASSERT_TRUE(store->recordSighting(Round(1000, {Reply("10.0.0.5", kMacA)})));
        // Up time 110 at time 1010 keeps pace with 100 at time 1000, so the base reply alone
        // records nothing. The reboot case then overwrites it with "3".
        DeviceInfo changed = Reply("10.0.0.5", kMacA, "1.0", "110");
        c.change(changed);
        ASSERT_TRUE(store->recordSighting(Round(1010, {changed})));
        const auto all = store->changes(kMacA, 0);
        // Fatal on purpose: the checks below index the second entry. The first is the appearance.
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[1].field, c.field);
        EXPECT_EQ(all[1].oldValue, c.oldValue);
        EXPECT_EQ(all[1].newValue, c.newValue);
        EXPECT_EQ(all[1].time, 1010);
        // And the device row holds the new reply.
        EXPECT_EQ(FieldText(store->device(kMacA)->identity.up_time), FieldText(changed.up_time));
    }
}

// The up time is judged against the time passed since the previous sighting, not by its value
// alone. After 86400 seconds 86500 would be exact, and 86495 is close enough. After 3600 more
// about 90095 would be due, so 1200 means a restart.
TEST_P(FleetStoreTest, UpTimeThatKeepsPaceIsNoRebootEvenAfterAGap) {
    auto store = open();
    ASSERT_TRUE(store->recordSighting(Round(1000, {Reply("10.0.0.5", kMacA, "1.0", "100")})));
    // Seen again a day later, up a day longer (give or take a few seconds): no reboot.
    ASSERT_TRUE(store->recordSighting(Round(1000 + 86400, {Reply("10.0.0.5", kMacA, "1.0", "86495")})));
    // An hour later the up time says 20 minutes: it rebooted meanwhile.
    ASSERT_TRUE(store->recordSighting(Round(1000 + 90000, {Reply("10.0.0.5", kMacA, "1.0", "1200")})));
    // The old value is 86495, not 100: the quiet second sighting updated the stored up time
    // although it recorded no change.
    EXPECT_EQ(fields(*store, kMacA), (std::vector<std::string>{"state:>new", "reboot:86495>1200"}));
}

// Silence alone is not enough to take a device offline: its address must also lie within the
// ranges the sighting covers. Three devices show the three outcomes of one sweep: heard, covered
// but silent, and not covered.
TEST_P(FleetStoreTest, SilentDevicesGoOfflineOnlyWhenTheSightingCoversTheirAddress) {
    auto store = open();
    constexpr char kMacC[] = "00:1a:2b:3c:4d:03";
    ASSERT_TRUE(store->recordSighting(
        Round(1000, {Reply("10.0.0.5", kMacA), Reply("10.0.0.6", kMacB)})));
    ASSERT_TRUE(store->recordSighting(Round(1000, {Reply("10.0.1.7", kMacC)}, {{{0x0A000100u, 0x0A0001FFu}}})));
    // A sweep of 10.0.0.0/25 hears A only: B is covered and silent, C lies elsewhere.
    ASSERT_TRUE(store->recordSighting(Round(1060, {Reply("10.0.0.5", kMacA, "1.0", "160")},
                                            {{{0x0A000000u, 0x0A00007Fu}}})));
    EXPECT_EQ(store->device(kMacA)->state, StoredState::Online);
    auto b = store->device(kMacB);
    EXPECT_EQ(b->state, StoredState::Offline);
    EXPECT_EQ(b->offlineSince, 1000);  // its last sighting
    EXPECT_EQ(b->lastSeen, 1000);
    // C was neither heard nor covered, so even its state stays as its single sighting left it.
    EXPECT_EQ(store->device(kMacC)->state, StoredState::New);
    EXPECT_EQ(fields(*store, kMacB), (std::vector<std::string>{"state:>new", "state:new>offline"}));

    // The first member filters by state; the second, left open here, filters by product type.
    auto offline = store->devices({StoredState::Offline, std::nullopt});
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(offline[0].key, kMacB);

    // Back: online again, the change says so, presence starts a new span.
    ASSERT_TRUE(store->recordSighting(Round(2000, {Reply("10.0.0.6", kMacB, "1.0", "1100")})));
    b = store->device(kMacB);
    EXPECT_EQ(b->state, StoredState::Online);
    EXPECT_EQ(b->offlineSince, 0);
    // Last entry because nothing follows it: up time 1100 at time 2000 keeps pace with 100 at time
    // 1000, so coming back is not also recorded as a reboot.
    EXPECT_EQ(fields(*store, kMacB).back(), "state:offline>online");
    const auto spans = store->presence(kMacB, 0);
    ASSERT_EQ(spans.size(), 2u);
    // B was heard only once before its silence, so its first span has no length: it begins and
    // ends at 1000.
    EXPECT_EQ(spans[0].from, 1000);
    EXPECT_EQ(spans[0].to, 1000);
    EXPECT_EQ(spans[1].from, 2000);
}

// Rounds that hear a device in succession extend one span instead of adding rows. A covered round
// without it ends the span, even if the caller keeps the offline decision to itself by passing
// false.
TEST_P(FleetStoreTest, PresenceIsOneRowPerRunOfRounds) {
    auto store = open();
    // The watcher decides offline itself: a missed round ends a span but sets no state.
    for (StoreTime t = 0; t < 100; t += 5)
        ASSERT_TRUE(store->recordSighting(Round(t, {Reply("10.0.0.5", kMacA, "1.0", std::to_string(100 + t))},
                                                Net10(), false)));
    // Covers the address but brings no reply: this is the one missed round that splits the
    // presence in two.
    ASSERT_TRUE(store->recordSighting(Round(100, {}, Net10(), false)));
    EXPECT_NE(store->device(kMacA)->state, StoredState::Offline);
    // A sighting elsewhere neither extends nor ends it.
    ASSERT_TRUE(store->recordSighting(Round(103, {}, {{{0x0B000000u, 0x0B0000FFu}}}, false)));
    // Up time goes on as 100 + t, so the reply at 105 reports 205 after the 195 reported at 95.
    // The gap of ten seconds is matched and no reboot appears in the history.
    for (StoreTime t = 105; t < 200; t += 5)
        ASSERT_TRUE(store->recordSighting(Round(t, {Reply("10.0.0.5", kMacA, "1.0", std::to_string(100 + t))},
                                                Net10(), false)));
    const auto spans = store->presence(kMacA, 0);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].from, 0);
    // A span ends at the last reply, 95, not at the round at 100 that noticed the silence.
    EXPECT_EQ(spans[0].to, 95);
    EXPECT_EQ(spans[1].from, 105);
    EXPECT_EQ(spans[1].to, 195);
    EXPECT_EQ(store->changes(kMacA, 0).size(), 1u);  // appeared; nothing else

    // The watcher's own verdict.
    ASSERT_TRUE(store->markOffline({kMacA}, 300));
    EXPECT_EQ(store->device(kMacA)->state, StoredState::Offline);
    // Offline counts from the last reply at 195; the 300 handed to markOffline is only when the
    // verdict was given.
    EXPECT_EQ(store->device(kMacA)->offlineSince, 195);
}

// Without a MAC the address serves as the key. Once the same address answers with a MAC, the
// existing row takes that as its key and keeps its first sighting.
TEST_P(FleetStoreTest, AReplyWithoutMacIsKeptByItsAddressUntilItGivesOne) {
    auto store = open();
    ASSERT_TRUE(store->recordSighting(Round(1000, {Reply("10.0.0.8", "")})));
    auto d = store->device("10.0.0.8");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->keyedByAddress);
    EXPECT_EQ(d->key, "10.0.0.8");
    ASSERT_TRUE(store->recordSighting(Round(1010, {Reply("10.0.0.8", kMacA)})));
    d = store->device(kMacA);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->keyedByAddress);
    EXPECT_EQ(d->firstSeen, 1000);
    // One row, not two: a second device beside the one keyed by address would count the same unit
    // twice.
    EXPECT_EQ(store->devices({}).size(), 1u);
}

// Builds history in two clusters, the first seconds and day 50, prunes between them, then forgets
// one device. Pruning takes old changes, spans and runs but leaves device rows, while forgetting
// removes everything held about one key.
TEST_P(FleetStoreTest, RetentionDropsOldHistoryAndForgetDropsOneDevice) {
    auto store = open();
    constexpr StoreTime kDay = 86400;
    ASSERT_TRUE(store->recordSighting(Round(0, {Reply("10.0.0.5", kMacA), Reply("10.0.0.6", kMacB)})));
    ASSERT_TRUE(store->recordSighting(Round(10, {Reply("10.0.0.6", kMacB)})));  // A offline
    ASSERT_TRUE(store->recordSighting(Round(20, {Reply("10.0.0.5", kMacA)})));  // A back, B offline
    RunStart old;
    old.start = 5;
    const auto oldRun = store->beginRun(old);
    ASSERT_TRUE(oldRun);
    ASSERT_TRUE(store->recordTargets(*oldRun, {{"10.0.0.5", kMacA, "line", "0", "", "1.0", "2.0", 1.5}}));
    ASSERT_TRUE(store->endRun(*oldRun, 6, false));
    RunStart recent;
    recent.start = 50 * kDay;
    const auto newRun = store->beginRun(recent);
    ASSERT_TRUE(store->recordTargets(*newRun, {{"10.0.0.5", kMacA, "l2", "0", "", "", "", 0}}));
    ASSERT_TRUE(store->recordSighting(Round(50 * kDay, {Reply("10.0.0.5", kMacA, "2.0", "100")})));

    ASSERT_TRUE(store->prune(50 * kDay + 1, 10));
    auto changes = store->changes(kMacA, 0);
    // The reboot comes from the up time: it is "100" at 20 and again on day 50, which cannot have
    // kept pace. No state change joins them, since A was already back online at 20.
    ASSERT_EQ(changes.size(), 2u);  // reboot and version of day 50
    for (const auto& c : changes) EXPECT_EQ(c.time, 50 * kDay);
    EXPECT_EQ(store->runs("", 0).size(), 1u);
    EXPECT_FALSE(store->run(*oldRun));
    // B's last span stays: it holds its last sighting.
    EXPECT_EQ(store->device(kMacB)->lastSeen, 10);
    // The span that ended at 0, before A went silent, is gone.
    EXPECT_EQ(store->presence(kMacA, 0).size(), 1u);

    ASSERT_TRUE(store->forget(kMacA));
    EXPECT_FALSE(store->device(kMacA));
    EXPECT_TRUE(store->changes(kMacA, 0).empty());
    EXPECT_TRUE(store->presence(kMacA, 0).empty());
    // The run itself survives, as it belongs to no single device; only the forgotten device's
    // target is taken out of it.
    EXPECT_EQ(store->run(*newRun)->targets.size(), 0u);
    EXPECT_TRUE(store->device(kMacB));
    // Forgotten means gone for the next sighting too: it comes back new.
    ASSERT_TRUE(store->recordSighting(Round(51 * kDay, {Reply("10.0.0.5", kMacA)})));
    // Not 0, the time of its very first sighting: nothing of the old row may be picked up again,
    // be it from the database or from memory.
    EXPECT_EQ(store->device(kMacA)->firstSeen, 51 * kDay);
}

// Writes a run in its four steps, begin, targets, incomplete mark and end, and reads it back
// whole. The id from beginRun ties the later calls together, so it is asserted before it is used.
TEST_P(FleetStoreTest, RunsKeepTheirSettingsTargetsAndFlags) {
    auto store = open();
    RunStart start;
    start.kind = RunKind::Batch;
    start.start = 100;
    start.user = "op";
    start.host = "desk";
    start.scanSettings = "mode=broadcast";
    start.batchSettings = "interval=5";
    start.productType = "KV";
    start.swVersion = "2.0";
    start.ftpServer = "10.0.0.1";
    start.ftpFile = "kv.bin";
    const auto id = store->beginRun(start);
    ASSERT_TRUE(id);
    // Of the values of a target, the checks below read back the fifth as the verdict and the last
    // as the seconds.
    ASSERT_TRUE(store->recordTargets(*id, {{"10.0.0.5", kMacA, "10.0.0.5 ok", "0", "upgraded", "1.0", "2.0", 12.5},
                                           {"10.0.0.6", kMacB, "10.0.0.6 failed", "3", "", "1.0", "1.0", 30}}));
    ASSERT_TRUE(store->markIncomplete(*id));
    ASSERT_TRUE(store->endRun(*id, 200, false));
    const auto run = store->run(*id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->started.kind, RunKind::Batch);
    EXPECT_EQ(run->started.batchSettings, "interval=5");
    EXPECT_EQ(run->started.ftpFile, "kv.bin");
    EXPECT_EQ(run->end, 200);
    EXPECT_TRUE(run->incomplete);  // ending it does not clear the flag
    ASSERT_EQ(run->targets.size(), 2u);
    EXPECT_EQ(run->targets[0].verdict, "upgraded");
    EXPECT_DOUBLE_EQ(run->targets[0].seconds, 12.5);
    EXPECT_EQ(run->targetCount, 2u);
    // A key selects the runs that had this device among their targets; the MAC on the next line
    // was in none.
    EXPECT_EQ(store->runs(kMacB, 0).size(), 1u);
    EXPECT_TRUE(store->runs("00:00:00:00:00:00", 0).empty());
}

// Text from the network has to be stored as data, whatever it contains. It is read back through a
// newly opened store and compared field by field.
TEST_P(FleetStoreTest, HostileIdentityTextComesBackByteForByte) {
    auto store = open();
    // This is no valid MAC, yet it serves as the key unaltered and finds the device again below.
    DeviceInfo hostile = Reply("10.0.0.5", "'); DROP TABLE devices;--");
    // Every byte a field can hold, the 32 bytes without a terminating zero, quotes, bytes
    // that are no UTF-8, and text after a zero (cut there, as FieldText reads it).
    Set(hostile.model, std::string("\"quoted' \xff\xfe\x01 model"));
    std::memset(hostile.description, 'D', sizeof hostile.description);
    // The length is given because a string built from the bare literal would stop at the zero: 3
    // characters, the zero and 6 more make 10.
    Set(hostile.sw_version, std::string("1.0\0hidden", 10));
    Set(hostile.serial_number, std::string(64, '%'));
    Set(hostile.product_type, "' OR 1=1 --");
    ASSERT_TRUE(store->recordSighting(Round(1000, {hostile})));
    store.reset();
    store = open();  // read back from the file, not from memory
    const auto d = store->device("'); DROP TABLE devices;--");
    ASSERT_TRUE(d);
    for (const DeviceField& field : DeviceFields()) {
        if (std::string(field.name) == "index" || std::string(field.name) == "ip_address") continue;
        // Both sides go through the same reader, which would also hide an error common to both.
        // The two checks after the loop therefore compare with fixed text.
        EXPECT_EQ(field.text(d->identity), field.text(hostile)) << field.name;
    }
    EXPECT_EQ(FieldText(d->identity.description), std::string(32, 'D'));
    EXPECT_EQ(FieldText(d->identity.sw_version), "1.0");
    // Were the filter spliced into the SQL, its quote would end the literal and the OR would match
    // each row. The next line shows that the filter does select: no device is left with "KV", as
    // the product type was overwritten above.
    EXPECT_EQ(store->devices({std::nullopt, std::string("' OR 1=1 --")}).size(), 1u);
    EXPECT_TRUE(store->devices({std::nullopt, std::string("KV")}).empty());

    // Free text of a run, zero bytes inside included, and very long.
    RunStart start;
    // Five bytes: a, zero, b and the two quotes. Run settings are strings with a length, so unlike
    // the device fields they must not be cut at the zero.
    start.scanSettings = std::string("a\0b'\"", 5);
    // The last byte begins a two-byte UTF-8 character that never follows, so the text is not valid
    // UTF-8 at its end.
    start.ftpFile = std::string(100000, 'x') + "\xc3";
    const auto id = store->beginRun(start);
    ASSERT_TRUE(id);
    const auto run = store->run(*id);
    EXPECT_EQ(run->started.scanSettings, start.scanSettings);
    EXPECT_EQ(run->started.ftpFile, start.ftpFile);
}

// A store writes for the site it was opened with but reads all sites until scopeReads narrows it.
// The test uses north's store to look at both sites, and then shows that south's retention leaves
// north alone.
TEST_P(FleetStoreTest, AMacIsUniquePerSiteAndEachSiteKeepsItsOwnRows) {
    auto north = open("north");
    auto south = open("south");
    ASSERT_TRUE(north && south);
    EXPECT_EQ(north->site(), "north");
    // The same MAC at two sites is two devices; a scan at one site leaves the other's alone.
    ASSERT_TRUE(north->recordSighting(Round(1000, {Reply("10.0.0.5", kMacA), Reply("10.0.0.6", kMacB)})));
    ASSERT_TRUE(south->recordSighting(Round(1001, {Reply("10.0.0.5", kMacA, "2.0")})));
    ASSERT_TRUE(south->recordSighting(Round(1002, {})));  // covers 10.0.0.0/24: south's A goes offline
    const auto id = north->beginRun({});
    ASSERT_TRUE(id);
    ASSERT_TRUE(north->recordTargets(*id, {{"10.0.0.5", kMacA, "line", "0", "", "", "", 0}}));

    // Unscoped, so two devices of north and one of south.
    std::vector<StoredDevice> all = north->devices({});
    ASSERT_EQ(all.size(), 3u);
    north->scopeReads("north");
    ASSERT_EQ(north->devices({}).size(), 2u);
    // Still new after south's empty round at 1002, although that round covered the same address:
    // silence counts only within the writer's site.
    EXPECT_EQ(north->device(kMacA)->state, StoredState::New);
    EXPECT_EQ(FieldText(north->device(kMacA)->identity.sw_version), "1.0");
    EXPECT_EQ(north->device(kMacA)->site, "north");
    EXPECT_EQ(north->runs(kMacA, 0).size(), 1u);
    north->scopeReads("south");
    ASSERT_EQ(north->devices({}).size(), 1u);
    EXPECT_EQ(north->device(kMacA)->state, StoredState::Offline);
    EXPECT_EQ(north->changes(kMacA, 0).size(), 2u);  // new, then offline: south's only
    for (const auto& c : north->changes(kMacA, 0)) EXPECT_EQ(c.site, "south");
    // The run was begun by north, so its target does not show under south even though the MAC is
    // the same.
    EXPECT_TRUE(north->runs(kMacA, 0).empty());
    EXPECT_FALSE(north->device(kMacB));
    // Keys compare without regard to case at each site, as the MAC column always did.
    north->scopeReads(std::nullopt);
    EXPECT_TRUE(north->device("00:1A:2B:3C:4D:02"));

    // Retention takes only the writer's own site's history.
    ASSERT_TRUE(south->prune(1000 + 400 * 86400, 1));
    north->scopeReads("north");
    EXPECT_EQ(north->changes(kMacA, 0).size(), 1u);
    north->scopeReads("south");
    EXPECT_TRUE(north->changes(kMacA, 0).empty());
}

// Both stores are opened before anything is written, so neither can have loaded the other's
// records at opening. Each later write has to notice that the other store wrote in between.
TEST_P(FleetStoreTest, TwoWritersOfOneSiteSeeEachOthersRecords) {
    // The window and the watcher of one site write the same devices: what one holds in
    // memory is read again once the other has written.
    auto first = open("north");
    auto second = open("north");
    ASSERT_TRUE(first->recordSighting(Round(1000, {Reply("10.0.0.5", kMacA)})));
    // If the second store did not know A by now, it would record another appearance instead of a
    // version change.
    ASSERT_TRUE(second->recordSighting(Round(1010, {Reply("10.0.0.5", kMacA, "2.0")})));
    ASSERT_TRUE(second->forget(kMacB));  // a write that changes nothing
    // The first store last wrote A with version 1.0. Comparing with that stale copy would record
    // the change to 2.0 a second time.
    ASSERT_TRUE(first->recordSighting(Round(1020, {Reply("10.0.0.5", kMacA, "2.0"), Reply("10.0.0.6", kMacB)})));
    EXPECT_EQ(fields(*first, kMacA), (std::vector<std::string>{"state:>new", "sw_version:1.0>2.0"}));
    EXPECT_EQ(first->devices({}).size(), 2u);
    ASSERT_TRUE(second->recordSighting(Round(1030, {Reply("10.0.0.6", kMacB, "3.0")})));
    EXPECT_EQ(fields(*second, kMacB), (std::vector<std::string>{"state:>new", "sw_version:1.0>3.0"}));
    // One span, begun by the first store at 1020 and carried on by the second at 1030.
    EXPECT_EQ(second->presence(kMacB, 0).size(), 1u);
}

// Each thread has its own store and its own site, so the writers share the database but no rows.
// The expected totals are exact: a lost or doubled write shows in the counts.
TEST_P(FleetStoreTest, WatchersOfManySitesWriteAtOnceAndLoseNothing) {
    constexpr int kSites = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> writers;
    // Collects the failures of all threads for a check after the joins, since a fatal assertion in
    // a thread would not end the test.
    std::atomic<int> failures{0};
    for (int s = 0; s < kSites; ++s) {
        // The site number is captured by value, because the loop changes it while the thread runs.
        writers.emplace_back([&, s] {
            FleetStore::Opened opened = FleetStore::Open({where.location(), false, "site-" + std::to_string(s)});
            if (!opened.store) {
                ++failures;
                return;
            }
            for (int round = 0; round < kRounds; ++round) {
                std::vector<DeviceInfo> replies;
                for (int d = 0; d < 20; ++d) {
                    char mac[32];
                    std::snprintf(mac, sizeof mac, "00:1a:2b:3c:%02x:%02x", s, d);
                    // The version is the round number, so each round after the first brings one
                    // change. Up time stays at 100 with rounds five seconds apart; the totals hold
                    // only while so small a lag per round is no reboot.
                    replies.push_back(Reply("10.0.0." + std::to_string(d + 1), mac, std::to_string(round)));
                }
                if (!opened.store->recordSighting(Round(1000 + round * 5, replies))) ++failures;
            }
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    // Opened without a site and not scoped, so it counts the devices of all four sites.
    auto store = open();
    EXPECT_EQ(store->devices({}).size(), static_cast<std::size_t>(kSites * 20));
    // Every device: appeared once, then one version change per later round.
    const auto changes = store->changes("", 0);
    // Per device one appearance and 24 version changes make 25; times 80 devices that is 2000.
    EXPECT_EQ(changes.size(), static_cast<std::size_t>(kSites * 20 * kRounds));
    store->scopeReads("site-2");
    EXPECT_EQ(store->changes("00:1a:2b:3c:02:07", 0).size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(store->presence("00:1a:2b:3c:02:07", 0).size(), 1u);
}

// Covers two ways to lose the connection: between writes, where the next write must succeed
// unaided, and inside a batch, where it must not.
TEST_P(FleetStoreTest, AServerThatDroppedTheConnectionIsConnectedAgainForTheNextWrite) {
    if (GetParam() == StoreBackend::Sqlite) GTEST_SKIP() << "a file has no connection to lose";
    auto store = open("north");
    ASSERT_TRUE(store->recordSighting(Round(1000, {Reply("10.0.0.5", kMacA)})));
    // As a restart of the server does to every connection.
    ASSERT_TRUE(where.server()->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                     "WHERE usename = 'fleet_owner'"));
    // The first use of the store after the cut, so this call has to connect again itself.
    ASSERT_TRUE(store->recordSighting(Round(1010, {Reply("10.0.0.5", kMacA, "2.0")}))) << store->lastError();
    ASSERT_TRUE(store->beginRun({}));
    EXPECT_EQ(fields(*store, kMacA), (std::vector<std::string>{"state:>new", "sw_version:1.0>2.0"}));
    // Lost inside a transaction: that write fails whole, and the next one goes.
    const bool failed = !store->batch([&](FleetStore& s) {
        if (!s.recordSighting(Round(1020, {Reply("10.0.0.5", kMacA, "3.0")}))) return false;
        where.server()->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'fleet_owner'");
        return s.recordSighting(Round(1030, {Reply("10.0.0.6", kMacB)}));
    });
    EXPECT_TRUE(failed);
    EXPECT_FALSE(store->device(kMacB));
    // Still 2.0: the 3.0 written within the batch must be undone in what the store holds in memory
    // as well as in the database.
    EXPECT_EQ(FieldText(store->device(kMacA)->identity.sw_version), "2.0");
    ASSERT_TRUE(store->recordSighting(Round(1040, {Reply("10.0.0.6", kMacB)}))) << store->lastError();
    EXPECT_TRUE(store->device(kMacB));
}

TEST_P(FleetStoreTest, ASightingWrittenAgainIsRecordedOnce) {
    // A writer that could not tell whether its write arrived writes it again (a queue
    // replayed after an outage): the same rounds, in order, leave what they left once.
    auto store = open("north");
    const std::vector<Sighting> rounds = {
        Round(1000, {Reply("10.0.0.5", kMacA), Reply("10.0.0.6", kMacB)}),
        Round(1005, {Reply("10.0.0.5", kMacA, "2.0", "105")}),  // B silent: offline
        Round(1010, {Reply("10.0.0.5", kMacA, "2.0", "3"), Reply("10.0.0.6", kMacB)}),  // reboot, B back
    };
    // Each round is repeated directly, before the next one. The repeat has the same time as what
    // is stored, so it must add no change and no span.
    for (const Sighting& round : rounds) {
        ASSERT_TRUE(store->recordSighting(round));
        ASSERT_TRUE(store->recordSighting(round));
    }
    EXPECT_EQ(fields(*store, kMacA), (std::vector<std::string>{"state:>new", "sw_version:1.0>2.0", "reboot:105>3"}));
    EXPECT_EQ(fields(*store, kMacB),
              (std::vector<std::string>{"state:>new", "state:new>offline", "state:offline>online"}));
    // A answered in all three rounds, so its presence is unbroken from 1000 to 1010; a reboot does
    // not end a span. B missed the round at 1005 and has two.
    EXPECT_EQ(store->presence(kMacA, 0).size(), 1u);
    EXPECT_EQ(store->presence(kMacB, 0).size(), 2u);
}

// Without this the TEST_P bodies would not run at all. A further back end needs an entry here.
INSTANTIATE_TEST_SUITE_P(Backends, FleetStoreTest,
                         ::testing::Values(StoreBackend::Sqlite, StoreBackend::Postgres), StoreBackendName);

}  // namespace
