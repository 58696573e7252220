// The recorder: writes off the caller's thread, run ids given at once, and a store that
// cannot keep up costs records (flagged on the run), never the caller's time.

#include "inventory/fleet_recorder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

DeviceInfo Reply(int n) {
    DeviceInfo d{};
    std::snprintf(d.ip_address, sizeof d.ip_address, "10.0.%d.%d", (n >> 8) & 0xff, n & 0xff);
    std::snprintf(d.mac_address, sizeof d.mac_address, "02:00:00:00:%02x:%02x", (n >> 8) & 0xff, n & 0xff);
    return d;
}

// Collects what the recorder warns about. The mutex is needed because a warning can come from the
// recorder's thread while the test reads the lines.
struct Warnings {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The returned function holds this object's address, so the object must outlive the recorder;
    // the tests declare it first, which makes it the last of the two to be destroyed.
    FleetRecorder::Warn sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    // Returns a copy made under the lock, so the caller can look through it while further lines
    // arrive.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
// failed open therefore hands back a null pointer. The result is shared because the test reads the
// store while the recorder holds it too.
std::shared_ptr<FleetStore> OpenStore(const std::string& path) {
    FleetStore::Opened opened = FleetStore::Open({path, false});
    EXPECT_TRUE(opened.store) << opened.message;
    return std::move(opened.store);
}

TEST(FleetRecorderTest, WritesRunsTargetsAndSightingsInOrder) {
    ScopedWorkDir dir;
    const std::string path = (dir.root() / "fleet.db").string();
    auto store = OpenStore(path);
    Warnings warnings;
    FleetRecorder recorder(store, warnings.sink());
    ASSERT_TRUE(recorder.recording());
    RunStart start;
    start.kind = RunKind::Upgrade;
    start.start = 10;
    // This id is the recorder's own, given before the run is in the file; storedRunId later
    // translates it to the id the store knows.
    const auto run = recorder.beginRun(start);
    EXPECT_NE(run, 0);
    recorder.sighting({10, {Reply(1), Reply(2)}, {}, true}, run);
    recorder.target(run, {"10.0.0.1", "02:00:00:00:00:01", "line", "0", "ok", "1", "2", 3});
    recorder.endRun(run, 20);
    // The writes happen on another thread, so the checks below may read the store only after the
    // queue has been worked off.
    recorder.flush();
    const std::int64_t id = recorder.storedRunId(run);
    ASSERT_NE(id, 0);
    const auto stored = store->run(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->started.kind, RunKind::Upgrade);
    EXPECT_EQ(stored->end, 20);
    EXPECT_FALSE(stored->incomplete);
    ASSERT_EQ(stored->targets.size(), 1u);
    EXPECT_EQ(stored->targets[0].verdict, "ok");
    EXPECT_EQ(store->devices({}).size(), 2u);
    EXPECT_TRUE(warnings.taken().empty());
}

TEST(FleetRecorderTest, AStalledDiskDropsPastTheBoundMarksTheRunAndWarnsOnce) {
    ScopedWorkDir dir;
    const std::string path = (dir.root() / "fleet.db").string();
    auto store = OpenStore(path);
    // Another process holds the write lock: the recorder's first write waits on it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would take it only at the
    // first write and leave the recorder free to go ahead.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    Warnings warnings;
    FleetRecorder recorder(store, warnings.sink());
    const auto run = recorder.beginRun({});
    const auto started = std::chrono::steady_clock::now();
    // Twice the bound, so the queue overflows even if the writer has already taken a few entries
    // off it.
    constexpr int kCalls = static_cast<int>(FleetRecorder::kQueueBound) * 2;
    for (int i = 0; i < kCalls; ++i) recorder.target(run, {"a", "k", std::to_string(i), "0", "", "", "", 0});
    // The caller never waited on the disk (the lock is held for seconds yet).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The flag is already up in memory while the file is still locked; the stored copy of it is
    // checked after the flush.
    EXPECT_TRUE(recorder.incomplete(run));

    // The lock has to go before endRun and flush, so that the entries still queued can be written.
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    recorder.endRun(run, 5);
    recorder.flush();
    const auto stored = store->run(recorder.storedRunId(run));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->incomplete);
    // One below the bound, because the start of the run is queued ahead of the targets and may
    // hold a place itself. The upper limit shows that some targets were dropped.
    EXPECT_GE(stored->targetCount, FleetRecorder::kQueueBound - 1);
    EXPECT_LT(stored->targetCount, static_cast<std::size_t>(kCalls));
    const auto lines = warnings.taken();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 matches at the very start or not at all, so this tests a prefix. The
    // reason after the colon is left open, and the end of the line is checked separately.
    EXPECT_EQ(lines[0].rfind("Recording to " + path + " stopped: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("; the run goes on unrecorded."), std::string::npos);
}

// Callers need no special case for a recorder without a store: run ids still differ from one
// another, while storedRunId answers 0 and no warning is given.
TEST(FleetRecorderTest, WithoutAStoreEveryCallIsTakenAndNothingWritten) {
    Warnings warnings;
    FleetRecorder recorder(nullptr, warnings.sink());
    EXPECT_FALSE(recorder.recording());
    const auto a = recorder.beginRun({});
    const auto b = recorder.beginRun({});
    EXPECT_NE(a, b);
    recorder.sighting({1, {Reply(1)}, {}, true}, a);
    recorder.offline({"x"}, 2);
    recorder.endRun(a, 3);
    recorder.flush();
    EXPECT_EQ(recorder.storedRunId(a), 0);
    EXPECT_FALSE(recorder.store());
    EXPECT_TRUE(warnings.taken().empty());
}

}  // namespace
