// The fleet database through korvadesk-cli against stand-in devices on loopback
// (127.96.x.x): what a scan, a restart and a device gone leave in inventory, history and
// runs; export and import; where the file goes and when there is none.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inventory/fleet_store.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::RunCommand;
using Json = nlohmann::json;

namespace {

// Runs the built program against simulated devices and checks what it recorded by asking it again,
// mostly as JSON. The fixture writes the settings and identity files into a fresh directory and
// names a database there, which cli passes on every call; scan and inventory build on cli. Each
// command is a process of its own, so whatever a later one knows has come through the database
// file. A DeviceFleet must be alive while a scan runs, and ending its scope is how a device goes
// away. Two tests step outside this pattern: one leaves the database option out, the other writes
// old runs through FleetStore.
constexpr char kIdentities[] =
    "127.96.0.2 mac=00-1A-2B-94-00-02 product-type=PTA sw-version=1.0\n"
    "127.96.0.3 mac=00-1A-2B-94-00-03 product-type=PTA sw-version=2.0\n";
// Kept apart from the two above so that this device can be stopped while they go on answering.
constexpr char kGone[] = "127.96.1.2 mac=00-1A-2B-94-01-02 product-type=PTA sw-version=2.0\n";

// The work directory is a member, so it exists before SetUp writes its relative file names.
class CliFleetMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream("setup.ini") << "[ProductType]\nCount=1\nkey0=PTA\n[PTA]\nP_Type=1\n"
                                      "SwVer=2.0\nHwVer=Ver.A\nServerIP=127.0.0.1\nUserName=u\n"
                                      "FileType=1\nFileName=f.bin\n";
        std::ofstream("ids.txt") << kIdentities;
        std::ofstream("gone.txt") << kGone;
        std::ofstream("ids2.txt") << "127.96.2.2 mac=00-1A-2B-94-02-02 product-type=PTA\n"
                                     "127.96.2.3 mac=00-1A-2B-94-02-03 product-type=PTB\n";
        std::ofstream("ids3.txt") << "127.96.3.2 mac=00-1A-2B-94-03-02\n";
        // An absolute path names the same file whatever directory a process runs in.
        m_db = (std::filesystem::current_path() / "fleet.db").string();
    }

    // Puts the program and the database option in front of the arguments, so the option stands
    // before the subcommand. Tests that need another database, or none, call RunCommand
    // themselves.
    CommandResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {testpaths::kCliBin, "--database", m_db});
        return RunCommand(args, std::chrono::seconds(20));
    }
    // Scans the addresses from first to last, with extra options at the end. The exit code is left
    // to the caller, as a scan with --expect may end with another code than 0 on purpose.
    CommandResult scan(const std::string& first, const std::string& last,
                       std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"scan", "--unicast", first, last, "--interface",
                                      "127.96.0.1", "--seconds", "0.3"};
        args.insert(args.end(), extra.begin(), extra.end());
        return cli(args);
    }
    // A failed command is reported with its error text; output that is not JSON then makes parse
    // throw, which fails the test as well.
    Json inventory(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"inventory", "--format", "json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandResult r = cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Json::parse(r.out);
    }

    ScopedWorkDir m_dir;
    std::string m_db;
};

// Sorted, so that a comparison does not depend on the order of the rows. Each row must have a
// "key" that is a string.
std::vector<std::string> Keys(const Json& rows) {
    std::vector<std::string> keys;
    for (const Json& row : rows) keys.push_back(row["key"]);
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST_F(CliFleetMemoryTest, ScanRestartAndDeviceGoneShowInInventoryHistoryAndRuns) {
    // Lives to the end of the test, so these two devices answer both scans.
    DeviceFleet fleet("127.96.0.2-127.96.0.3", {"--identity-file", "ids.txt"});
    {
        // Destroyed at the end of this block, before the second scan, which covers the same range
        // and finds the address silent.
        auto gone = std::make_unique<DeviceFleet>(
            "127.96.1.2", std::vector<std::string>{"--identity-file", "gone.txt"});
        ASSERT_EQ(scan("127.96.0.1", "127.96.1.10").exitCode, 0);
    }
    // A second process: the store is all it knows of the first.
    const CommandResult again = scan("127.96.0.1", "127.96.1.10", {"--expect", "inventory"});
    // Two of the three known devices answer, so the scan ends with 2 and names the missing one.
    EXPECT_EQ(again.exitCode, 2) << again.err;
    EXPECT_NE(again.err.find("missing 00-1A-2B-94-01-02"), std::string::npos) << again.err;

    const Json all = inventory();
    // A device that no longer answers keeps its row; only its state changes.
    ASSERT_EQ(all.size(), 3u);
    for (const Json& row : all) {
        // The ones that answered are present ("new" while their first sighting is recent).
        if (row["key"] == "00-1A-2B-94-01-02")
            EXPECT_EQ(row["state"], "offline") << row.dump();
        else
            EXPECT_NE(row["state"], "offline") << row.dump();
    }
    // Only the device with 1.0 is listed: the one that is offline reported 2.0, the version
    // expected.
    EXPECT_EQ(Keys(inventory({"--outdated"})), std::vector<std::string>{"00-1A-2B-94-00-02"});
    EXPECT_EQ(Keys(inventory({"--state", "offline"})),
              std::vector<std::string>{"00-1A-2B-94-01-02"});

    const CommandResult history = cli({"history", "00-1A-2B-94-01-02", "--format", "json"});
    ASSERT_EQ(history.exitCode, 0) << history.err;
    const Json events = Json::parse(history.out);
    bool wentOffline = false, presence = false;
    for (const Json& e : events) {
        // The kind is tested first, so "new" is read only from change events; reading an absent
        // key of a const object is not allowed.
        wentOffline = wentOffline || (e["kind"] == "change" && e["new"] == "offline");
        presence = presence || e["kind"] == "presence";
    }
    EXPECT_TRUE(wentOffline) << history.out;
    EXPECT_TRUE(presence) << history.out;

    const CommandResult runs = cli({"runs", "--format", "json"});
    ASSERT_EQ(runs.exitCode, 0) << runs.err;
    const Json list = Json::parse(runs.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["kind"], "scan");
    EXPECT_EQ(list[0]["targets"], 3);
    EXPECT_EQ(list[1]["targets"], 2);
    // The id is taken from the list and not assumed, and the single run must list as many targets
    // as its row counted.
    const CommandResult one = cli({"runs", std::to_string(list[0]["id"].get<long long>()),
                                   "--format", "json"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(Json::parse(one.out)["target_list"].size(), 3u);
    // An id that the store does not hold ends with 3.
    EXPECT_EQ(cli({"runs", "999"}).exitCode, 3);

    // The table forms: every line ends in a line feed, the last one too (whatever follows in
    // the terminal starts on a line of its own), and a row per event.
    const std::vector<std::vector<std::string>> tables = {
        {"history"},
        {"history", "00-1A-2B-94-01-02"},
        {"history", "00-1A-2B-94-01-02", "--kind", "run"},
        {"history", "00-1A-2B-94-01-02", "--since", "2d", "--kind", "change"},
        {"history", "00-1A-2B-94-00-02", "--since", "2999-01-01"},  // the headings alone
        {"runs"},
        {"runs", std::to_string(list[0]["id"].get<long long>())},
        {"inventory"},
    };
    for (const std::vector<std::string>& args : tables) {
        const CommandResult table = cli(args);
        // Only for the failure messages: the command and its first argument.
        const std::string shown = args[0] + (args.size() > 1 ? " " + args[1] : "");
        ASSERT_EQ(table.exitCode, 0) << shown << ": " << table.err;
        // Checked first, since back() on an empty string is undefined.
        ASSERT_FALSE(table.out.empty()) << shown;
        EXPECT_EQ(table.out.back(), '\n') << shown << ":\n" << table.out;
    }
    // One line of headings and one for each event, so 4 events would make 5 lines. The count from
    // the JSON above still holds because no scan has run since.
    const std::string lines = cli({"history", "00-1A-2B-94-01-02"}).out;
    EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')),
              1 + events.size())
        << lines;
}

TEST_F(CliFleetMemoryTest, ExportImportsElsewhereAndAMalformedFileImportsNothing) {
    {
        // The description holds a comma and quotes, which must be quoted in CSV to come back
        // unchanged.
        DeviceFleet fleet("127.96.2.2-127.96.2.3",
                                   {"--identity-file", "ids2.txt", "--description", "a,\"b\"=c"});
        ASSERT_EQ(scan("127.96.2.1", "127.96.2.5").exitCode, 0);
    }
    ASSERT_EQ(cli({"inventory", "--export", "out.csv"}).exitCode, 0);
    // A second, new database, so that every row read back from it came from the exported file.
    const std::string other = (std::filesystem::current_path() / "other.db").string();
    const CommandResult imported =
        RunCommand({testpaths::kCliBin, "--database", other, "inventory", "--import", "out.csv"});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    const CommandResult listed = RunCommand(
        {testpaths::kCliBin, "--database", other, "inventory", "--format", "json"});
    const Json rows = Json::parse(listed.out);
    const Json original = inventory();
    ASSERT_EQ(rows.size(), original.size());
    // Rows are compared by position, so both databases must list them in the same order; the size
    // check above keeps the index in range. Equal times show that an import keeps those of the
    // file and does not set its own.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["device"], original[i]["device"]);
        EXPECT_EQ(rows[i]["first_seen"], original[i]["first_seen"]);
        EXPECT_EQ(rows[i]["last_seen"], original[i]["last_seen"]);
    }

    std::ofstream("bad.csv") << "mac_address,ip_address\r\n00-1A-2B-94-09-01,127.96.9.1\r\n"
                                "00-1A-2B-94-09-02,not-an-address\r\n";
    const std::string third = (std::filesystem::current_path() / "third.db").string();
    const CommandResult refused =
        RunCommand({testpaths::kCliBin, "--database", third, "inventory", "--import", "bad.csv"});
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_NE(refused.err.find("bad.csv:3:"), std::string::npos) << refused.err;
    const CommandResult empty = RunCommand(
        {testpaths::kCliBin, "--database", third, "inventory", "--format", "json"});
    // The good row before the bad one must not be stored either: an import takes the whole file or
    // nothing.
    EXPECT_EQ(Json::parse(empty.out).size(), 0u) << empty.out;
}

// One MAC at two sites: every row of every output says which site it is from, and the
// events of one device are listed once.
TEST_F(CliFleetMemoryTest, EveryOutputNamesTheSiteOfItsRows) {
    std::ofstream("ids4.txt") << "127.96.4.2 mac=00-1A-2B-94-04-02 product-type=PTA sw-version=1.0\n";
    {
        DeviceFleet fleet("127.96.4.2", {"--identity-file", "ids4.txt"});
        // The same device answers both scans, so only the site differs between the two recordings.
        for (const char* site : {"north", "south"})
            ASSERT_EQ(scan("127.96.4.1", "127.96.4.3", {"--site", site}).exitCode, 0) << site;
    }
    // Sorted names of the sites, one for each row. A row without a site gives "(none)", so it
    // shows up in the comparison and does not throw.
    const auto sites = [](const Json& rows) {
        std::vector<std::string> names;
        for (const Json& row : rows) names.push_back(row.value("site", "(none)"));
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> both{"north", "south"};
    const Json devices = inventory();
    EXPECT_EQ(sites(devices), both) << devices.dump();
    ASSERT_EQ(devices.size(), 2u);
    // The same key twice: a MAC seen at two sites has a row for each.
    EXPECT_EQ(devices[0]["key"], devices[1]["key"]);
    // Appended: the keys before it keep their order.
    const auto ordered = nlohmann::ordered_json::parse(cli({"inventory", "--format", "json"}).out);
    ASSERT_FALSE(ordered.empty());
    EXPECT_EQ(ordered[0].items().begin().key(), "state");
    // Overwritten at each step, so the last key of the row is left after the loop.
    std::string last;
    for (const auto& item : ordered[0].items()) last = item.key();
    EXPECT_EQ(last, "site");

    const CommandResult history = cli({"history", "--format", "json"});
    ASSERT_EQ(history.exitCode, 0) << history.err;
    const Json events = Json::parse(history.out);
    // Collects the first sightings. There must be exactly one for each site; an event listed twice
    // would make the sorted names longer than both.
    Json appeared = Json::array();
    for (const Json& e : events) {
        EXPECT_TRUE(e.contains("site")) << e.dump();
        if (e["kind"] == "change" && e["field"] == "state" && e["new"] == "new") appeared.push_back(e);
    }
    EXPECT_EQ(sites(appeared), both) << history.out;
    const Json runs = Json::parse(cli({"runs", "--format", "json"}).out);
    EXPECT_EQ(sites(runs), both) << runs.dump();
    ASSERT_FALSE(runs.empty());
    const Json one = Json::parse(
        cli({"runs", std::to_string(runs[0]["id"].get<long long>()), "--format", "json"}).out);
    EXPECT_EQ(one["site"], runs[0]["site"]) << one.dump();

    // Rows end in a carriage return and a line feed, so the text before the first carriage return
    // is the heading line. As site is the last column, ",north" must stand right before a row's
    // end.
    const std::string csv = cli({"inventory", "--format", "csv"}).out;
    EXPECT_EQ(csv.substr(0, csv.find('\r')),
              "state,last_seen,address,mac_address,model,product_type,sw_version,"
              "expected_sw_version,outdated,site");
    EXPECT_NE(csv.find(",north\r\n"), std::string::npos) << csv;

    // The export carries no site: an import takes the site it is given, else the host's.
    ASSERT_EQ(cli({"inventory", "--export", "sites.csv", "--site", "north"}).exitCode, 0);
    const std::string other = (std::filesystem::current_path() / "sites.db").string();
    const CommandResult imported = RunCommand({testpaths::kCliBin, "--database", other, "inventory",
                                               "--import", "sites.csv", "--site", "east"});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // The new database was given "east" on import, so a row that still says "north" would have
    // taken its site from somewhere else.
    const Json moved = Json::parse(
        RunCommand({testpaths::kCliBin, "--database", other, "inventory", "--format", "json"}).out);
    EXPECT_EQ(sites(moved), std::vector<std::string>{"east"}) << moved.dump();
}

// Calls the program without the fixture's database option, which would decide the choice
// beforehand. The order of the steps matters: the last scan creates the default file, so the
// checks that it is absent must come before.
TEST_F(CliFleetMemoryTest, DatabaseChoiceAndNoRecord) {
    DeviceFleet fleet("127.96.3.2", {"--identity-file", "ids3.txt"});
    const std::filesystem::path defaultDb = "state/korvadesk/fleet.db";
    const CommandResult off = RunCommand({testpaths::kCliBin, "scan", "--unicast", "127.96.3.2",
                                          "127.96.3.2", "--interface", "127.96.0.1", "--seconds",
                                          "0.2", "--no-record"});
    ASSERT_EQ(off.exitCode, 0) << off.err;
    EXPECT_FALSE(std::filesystem::exists(defaultDb));
    // Without recording not even the directory for the file is made.
    EXPECT_FALSE(std::filesystem::exists("state/korvadesk"));

    // env sets the variable for this one process, so the scan after it runs without it and falls
    // back to the default file.
    const CommandResult viaEnv = RunCommand(
        {"env", "KORVADESK_DATABASE=env.db", testpaths::kCliBin, "scan", "--unicast",
         "127.96.3.2", "127.96.3.2", "--interface", "127.96.0.1", "--seconds", "0.2"});
    ASSERT_EQ(viaEnv.exitCode, 0) << viaEnv.err;
    EXPECT_TRUE(std::filesystem::exists("env.db"));
    EXPECT_FALSE(std::filesystem::exists(defaultDb));

    ASSERT_EQ(RunCommand({testpaths::kCliBin, "scan", "--unicast", "127.96.3.2", "127.96.3.2",
                          "--interface", "127.96.0.1", "--seconds", "0.2"})
                  .exitCode,
              0);
    EXPECT_TRUE(std::filesystem::exists(defaultDb));
}

// A run that records takes what is older than --keep-days (400 by default) with it.
TEST_F(CliFleetMemoryTest, RecordingRunsKeepWhatIsWithinTheRetention) {
    DeviceFleet fleet("127.96.3.2", {"--identity-file", "ids3.txt"});
    // Read once, so that the ages written below and the checks at the end count from the same
    // second.
    const StoreTime now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    constexpr StoreTime kDay = 24 * 60 * 60;
    {
        // A scan can only start now, so the old runs are written through the store itself. The
        // block ends the store's life before the program opens the same file.
        FleetStore::Opened opened = FleetStore::Open(StoreOpenOptions{m_db, false});
        ASSERT_TRUE(opened.store) << opened.message;
        // One age on each side of the default limit: 100 days is below 400 and stays, 500 is above
        // it and goes.
        for (const StoreTime age : {100 * kDay, 500 * kDay}) {
            RunStart old;
            old.kind = RunKind::Scan;
            old.start = now - age;
            const auto id = opened.store->beginRun(old);
            // The id is dereferenced on the next line, so the test stops here if no run was begun.
            ASSERT_TRUE(id);
            ASSERT_TRUE(opened.store->endRun(*id, old.start + 1, false));
        }
    }
    // Start times with the oldest first. A store that does not open gives an empty list, which the
    // size checks catch before starts[0] is read.
    const auto runStarts = [&] {
        FleetStore::Opened opened = FleetStore::Open(StoreOpenOptions{m_db, true});
        std::vector<StoreTime> starts;
        if (opened.store)
            for (const StoredRun& run : opened.store->runs("", 0)) starts.push_back(run.started.start);
        std::sort(starts.begin(), starts.end());
        return starts;
    };
    ASSERT_EQ(scan("127.96.3.2", "127.96.3.2").exitCode, 0);
    std::vector<StoreTime> starts = runStarts();
    ASSERT_EQ(starts.size(), 2u);  // the 500-day-old run went, the 100-day-old one stays
    // Equal to the second, as the run was stored with this very value; the other entry is the scan
    // just made.
    EXPECT_EQ(starts[0], now - 100 * kDay);

    // With a limit of 30 days the 100-day-old run goes too, while the scan made a moment ago stays
    // beside this one, so the count is 2 again.
    const CommandResult kept = cli({"--keep-days", "30", "scan", "--unicast", "127.96.3.2",
                                    "127.96.3.2", "--interface", "127.96.0.1", "--seconds", "0.2"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    starts = runStarts();
    ASSERT_EQ(starts.size(), 2u);  // the two scans of this test
    // The oldest run left began during this test; the minute leaves room for small clock
    // differences.
    EXPECT_GE(starts[0], now - 60);
    // Zero days is refused with 64, also for a command that only lists.
    EXPECT_EQ(cli({"--keep-days", "0", "inventory"}).exitCode, 64);
}

}  // namespace
