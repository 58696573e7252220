// korvadesk-cli watch into a PostgreSQL server of the test's own (127.34.8.1) that stops
// while stand-in devices on 127.34.9.x change, and starts again: the watch goes on, its
// metrics show the writes waiting, and every change reaches the server once, in order.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/device_fleet.h"
#include "support/http_get.h"
#include "support/net_namespace.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::RunCommand;

namespace {

constexpr char kMetrics[] = "http://127.34.9.1:19434/metrics";

// Polls every 50 ms. The call after the deadline catches a condition that came true during the
// last sleep, and means done() runs at least once. Callers also let done() store its latest
// scrape, so that a failure can print it.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string Metrics() {
    return testnet::HttpGet(kMetrics).body;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::unique_ptr<DeviceFleet> Device(const std::string& address, const std::string& mac, const std::string& version) {
    const std::string file = "identity-" + address + ".txt";
    std::ofstream(file) << address << " mac=" << mac << " sw-version=" << version << "\n";
    return std::make_unique<DeviceFleet>(address, std::vector<std::string>{"--identity-file", file});
}

TEST(CliWatchStoreQueueTest, TheServerAwayWhileDevicesChangeLosesNothingAndWritesNothingTwice) {
    if (PgServer::MissingPrograms()) GTEST_SKIP() << "PostgreSQL is not installed";
    ScopedWorkDir dir;
    PgServerOptions options;
    options.address = "127.34.8.1";
    std::string why;
    auto server = PgServer::Start(options, &why);
    ASSERT_TRUE(server) << why;
    const std::string db = server->createDatabase("fleet_owner");
    const std::string location = server->socketConninfo(db, "fleet_owner");

    auto steady = Device("127.34.9.2", "00-1A-2B-34-09-02", "1.0");
    auto upgraded = Device("127.34.9.3", "00-1A-2B-34-09-03", "1.0");
    auto leaving = Device("127.34.9.4", "00-1A-2B-34-09-04", "1.0");

    // Written by the thread below, so it may be read only after the join.
    CommandResult watch;
    std::thread watcher([&] {
        // 50 rounds of 0.2 s last about ten seconds. The pause, both device changes, the resume
        // and the last scrape have to fit in, because the metrics page ends with the watch.
        watch = RunCommand({testpaths::kCliBin, "--database", location, "watch", "--unicast", "127.34.9.2", "127.34.9.4",
                            "--interface", "127.34.9.1", "--every", "0.2", "--offline-after", "2", "--discover-every",
                            "1", "--rounds", "50", "--format", "jsonl", "--site", "north", "--metrics",
                            "127.34.9.1:19434"},
                           std::chrono::seconds(60));
    });
    const auto joinWatcher = [&] {
        if (watcher.joinable()) watcher.join();
    };

    // All three devices are stored at 1.0 before the server goes, so what follows counts as
    // changes to known devices.
    const bool recorded = WaitUntil([&] { return server->query("SELECT count(*) FROM devices", db) == "3"; });
    // A failed ASSERT returns from the test, and destroying a thread that is still joinable ends
    // the whole process. The join also completes watch.err for the message.
    if (!recorded) joinWatcher();
    ASSERT_TRUE(recorded) << watch.err;
    ASSERT_TRUE(server->pause());

    // While the server is away: one device gets a new version, another leaves.
    upgraded.reset();
    upgraded = Device("127.34.9.3", "00-1A-2B-34-09-03", "2.0");
    leaving.reset();
    std::string during;
    const bool queued = WaitUntil([&] {
        during = Metrics();
        // One scrape must show it all: the store down, both changes noticed and writes waiting.
        // The newline after the 0 makes it match the whole value.
        return Has(during, "korvadesk_store_up 0") && Has(during, "korvadesk_devices{state=\"offline\"} 1") &&
               Has(during, "software_version=\"2.0\"") && !Has(during, "korvadesk_store_queue_length 0\n");
    });
    EXPECT_TRUE(queued) << during;

    ASSERT_TRUE(server->resume());
    std::string after;
    EXPECT_TRUE(WaitUntil([&] {
        after = Metrics();
        return Has(after, "korvadesk_store_up 1") && Has(after, "korvadesk_store_queue_length 0\n");
    })) << after;
    joinWatcher();
    ASSERT_EQ(watch.exitCode, 0) << watch.err;
    EXPECT_TRUE(Has(watch.err, "cannot be reached")) << watch.err;
    EXPECT_TRUE(Has(watch.err, "is back")) << watch.err;

    const auto q = [&](const std::string& sql) { return server->query(sql, db); };
    const std::string device3 = "(SELECT id FROM devices WHERE mac_address = '00-1A-2B-34-09-03'::bytea)";
    const std::string device4 = "(SELECT id FROM devices WHERE mac_address = '00-1A-2B-34-09-04'::bytea)";
    EXPECT_EQ(q("SELECT count(*) FROM changes WHERE field = 'sw_version'::bytea AND device = " + device3), "1");
    // 0 would mean the change was lost with the server, 2 that it was written again after the
    // resume.
    EXPECT_EQ(q("SELECT count(*) FROM changes WHERE field = 'state'::bytea AND new = 'offline'::bytea AND device = " +
                device4),
              "1");
    // Once each: no change twice, no two spans of a device over one time.
    EXPECT_EQ(q("SELECT count(*) FROM (SELECT 1 FROM changes GROUP BY device, time, field, old, new "
                "HAVING count(*) > 1) twice"),
              "0");
    // Spans may touch but not overlap: 10-20 then 20-30 passes, 10-20 then 19-30 is counted. A
    // later row with an earlier span is counted too.
    EXPECT_EQ(q("SELECT count(*) FROM presence a JOIN presence b ON a.device = b.device AND a.id < b.id "
                "AND a.to_time > b.from_time"),
              "0");
    // In order: a later write never holds an earlier time.
    EXPECT_EQ(q("SELECT count(*) FROM changes a JOIN changes b ON a.id < b.id AND a.time > b.time"), "0");
    // The right side fixes the count at 1, so two runs give "2:..." and fail even if their ends
    // are equal.
    EXPECT_EQ(q("SELECT count(*) || ':' || min(\"end\") FROM runs"), q("SELECT '1:' || max(\"end\") FROM runs"));
    EXPECT_NE(q("SELECT min(\"end\") FROM runs"), "0");
}

TEST(CliWatchStoreQueueTest, AWatcherStartedWhileItsServerIsAwayWritesEverythingOnceItComes) {
    if (PgServer::MissingPrograms()) GTEST_SKIP() << "PostgreSQL is not installed";
    ScopedWorkDir dir;
    PgServerOptions options;
    options.address = "127.34.8.2";
    std::string why;
    auto server = PgServer::Start(options, &why);
    ASSERT_TRUE(server) << why;
    const std::string db = server->createDatabase("fleet_owner");
    const std::string location = server->socketConninfo(db, "fleet_owner");
    // Runs before pause(), while the server can still answer.
    ASSERT_EQ(RunCommand({testpaths::kCliBin, "database", "init", location}).exitCode, 0);
    ASSERT_TRUE(server->pause());

    auto first = Device("127.34.10.2", "00-1A-2B-34-0A-02", "1.0");
    auto second = Device("127.34.10.3", "00-1A-2B-34-0A-03", "1.0");
    CommandResult watch;
    std::thread watcher([&] {
        watch = RunCommand({testpaths::kCliBin, "--database", location, "watch", "--unicast", "127.34.10.2",
                            "127.34.10.3", "--interface", "127.34.10.1", "--every", "0.2", "--rounds", "40",
                            "--format", "jsonl", "--site", "south", "--metrics", "127.34.10.1:19434"},
                           std::chrono::seconds(60));
    });
    std::string during;
    const auto metrics = [] { return testnet::HttpGet("http://127.34.10.1:19434/metrics").body; };
    // Resuming only after both devices are online with writes queued means their first records had
    // to wait for the server.
    const bool queued = WaitUntil([&] {
        during = metrics();
        return Has(during, "korvadesk_store_up 0") && Has(during, "korvadesk_devices{state=\"online\"} 2") &&
               !Has(during, "korvadesk_store_queue_length 0\n");
    });
    EXPECT_TRUE(queued) << during;
    // Kept in a bool, not asserted, so that the test still reaches the join; if it is false, the
    // && skips the 20 s wait.
    const bool resumed = server->resume();
    std::string after;
    EXPECT_TRUE(resumed && WaitUntil([&] {
        after = metrics();
        return Has(after, "korvadesk_store_up 1") && Has(after, "korvadesk_store_queue_length 0\n");
    })) << after;
    watcher.join();
    ASSERT_EQ(watch.exitCode, 0) << watch.err;
    EXPECT_TRUE(Has(watch.err, "cannot be reached")) << watch.err;
    // A server away at the start must delay the recording, not switch it off.
    EXPECT_FALSE(Has(watch.err, "nothing is recorded")) << watch.err;
    const auto q = [&](const std::string& sql) { return server->query(sql, db); };
    EXPECT_EQ(q("SELECT count(*) FROM devices WHERE site = 'south'::bytea"), "2");
    EXPECT_EQ(q("SELECT count(*) FROM changes WHERE new = 'new'::bytea"), "2");
    // kind is a bytea, so encode turns it into text that can be joined to the count.
    EXPECT_EQ(q("SELECT count(*) || ':' || min(encode(kind, 'escape')) FROM runs"), "1:watch");
    EXPECT_NE(q("SELECT min(\"end\") FROM runs"), "0");
}

}  // namespace
