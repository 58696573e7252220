// Writers that die or crowd each other: a writer killed at random moments leaves a sound
// file with every acknowledged sighting in it; three writers at once lose nothing and never
// see the file locked.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "inventory/fleet_recorder.h"
#include "inventory/fleet_store.h"
#include "support/child_exit.h"
#include "support/temp_dir.h"

namespace {

// Spreads the four bytes of n over the last four octets, so different numbers give different MACs:
// 1000000 is 0x0f4240 and becomes 02:00:00:0f:42:40. The leading 02 marks a locally administered
// address.
std::string MacOf(int n) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:%02x:%02x:%02x:%02x", (n >> 24) & 0xff, (n >> 16) & 0xff,
                  (n >> 8) & 0xff, n & 0xff);
    return mac;
}

// The address takes only the low three bytes of n, so 1000000 gives 10.15.66.64. Above 0xffffff it
// wraps round while the MAC stays unique, so tests should look devices up by MAC.
DeviceInfo Reply(int n) {
    DeviceInfo d{};
    std::snprintf(d.ip_address, sizeof d.ip_address, "10.%d.%d.%d", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
    const std::string mac = MacOf(n);
    // Copies no terminating zero; the zero-initialized struct supplies it.
    std::memcpy(d.mac_address, mac.data(), mac.size());
    std::strcpy(d.sw_version, "1.0");
    std::strcpy(d.up_time, "100");
    return d;
}

RunStart BatchRun() {
    RunStart run;
    run.kind = RunKind::Batch;
    run.start = 1;
    return run;
}

// Returns "ok" for a sound file. Otherwise the result is the findings of the check or SQLite's
// error message, so callers need only compare with "ok".
std::string IntegrityCheck(const std::string& path) {
    sqlite3* db = nullptr;
    // Read-write, as the next writer would: a journal left by the killed one is rolled back.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed as
        // well.
        sqlite3_close(db);
        return "cannot open";
    }
    sqlite3_stmt* stmt = nullptr;
    std::string result;
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK)
        while (sqlite3_step(stmt) == SQLITE_ROW)
            result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (result.empty()) result = sqlite3_errmsg(db);
    // The statement goes first: sqlite3_close refuses to close a connection that still has one
    // open. The error text above had to be copied before either call.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// In the child: sightings of new devices, each acknowledged on the pipe once committed.
[[noreturn]] void WriteUntilKilled(const std::string& path, int first, int ackFd) {
    // The exits below use _Exit so that the forked child does not run the exit handlers and
    // cleanup it inherited from the test process. Their codes tell the parent that the writer
    // stopped by itself.
    FleetStore::Opened opened = FleetStore::Open({path, false});
    if (!opened.store) std::_Exit(2);
    for (int n = first;; n += 3) {
        // Three devices a sighting, the last one answering again, so rows are also rewritten.
        Sighting s{n, {Reply(n), Reply(n + 1), Reply(first)}, {}, true};
        if (!opened.store->recordSighting(s)) std::_Exit(3);
        // Sent only after recordSighting has returned true; the other way round, the parent would
        // expect sightings that were never committed. A write this small to a pipe is atomic, so a
        // kill cannot leave half a number.
        if (::write(ackFd, &n, sizeof n) != sizeof n) std::_Exit(4);
    }
}

// Each round forks a writer on the same file, kills it, and then checks the file and every
// sighting acknowledged so far, those of earlier rounds included.
TEST(FleetStoreWritersTest, AWriterKilledAtRandomLosesNothingAcknowledged) {
    ScopedWorkDir dir;
    const std::string path = (dir.root() / "fleet.db").string();
    std::mt19937 random(std::random_device{}());
    std::set<int> acknowledged;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Rounds start a million apart, so their devices do not overlap.
        const int first = (round + 1) * 1000000;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            WriteUntilKilled(path, first, fds[1]);
        }
        ::close(fds[1]);
        // The first acknowledgement, then a random moment (opening, migrating, mid-write).
        int n = 0;
        // Every fourth round skips the wait, so the kill may hit the writer while it is still
        // opening the file. In the others, a writer that dies early ends the read instead of
        // hanging it, because the parent has closed its own write end.
        if (round % 4 != 0) {
            ASSERT_EQ(::read(fds[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
            acknowledged.insert(n);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Once the child is gone the pipe gets no more data, so the loop below can read the
        // remaining acknowledgements up to the end.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        while (::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) acknowledged.insert(n);
        ::close(fds[0]);

        EXPECT_EQ(IntegrityCheck(path), "ok");
        FleetStore::Opened opened = FleetStore::Open({path, false});
        ASSERT_TRUE(opened.store) << opened.message;
        std::set<std::string> stored;
        for (const auto& d : opened.store->devices({})) stored.insert(d.key);
        for (int a : acknowledged) {
            ASSERT_TRUE(stored.count(MacOf(a)) && stored.count(MacOf(a + 1))) << "lost sighting " << a;
            // Checks a + 1 because that device answers in sighting a alone. The round's first
            // device answers in each sighting, so its last one may be later.
            ASSERT_EQ(opened.store->device(MacOf(a + 1))->lastSeen, a);
        }
    }
    // The 30 rounds that wait give at least one each. Passing 40 takes writers that were killed
    // after several sightings, in the midst of their work.
    EXPECT_GT(acknowledged.size(), 40u);
}

TEST(FleetStoreWritersTest, ThreeWritersAtOnceLoseNothingAndNeverSeeTheFileLocked) {
    ScopedWorkDir dir;
    const std::string path = (dir.root() / "fleet.db").string();
    constexpr int kWriters = 3;
    constexpr int kSightings = 150;
    constexpr int kPerSighting = 5;
    pid_t children[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        // Forked before this process opens the database, as an SQLite connection must not be
        // carried across a fork.
        children[w] = ::fork();
        ASSERT_GE(children[w], 0);
        if (children[w] != 0) continue;
        // Every writer opens the file itself (the first ones create it at the same time).
        FleetStore::Opened opened = FleetStore::Open({path, false});
        if (!opened.store) {
            std::fprintf(stderr, "writer %d: %s\n", w, opened.message.c_str());
            std::_Exit(2);
        }
        std::shared_ptr<FleetStore> store = std::move(opened.store);
        // The bases lie 1048576 apart and each writer uses 750 numbers, so no two writers touch
        // the same device.
        const int base = (w + 1) << 20;
        if (w == 2) {
            // The window's way: through a recorder, with one run of targets.
            std::atomic<int> warnings{0};
            FleetRecorder recorder(store, [&](const std::string&) { ++warnings; });
            const auto run = recorder.beginRun(BatchRun());
            for (int i = 0; i < kSightings; ++i) {
                Sighting s{i, {}, {}, true};
                for (int k = 0; k < kPerSighting; ++k) s.replies.push_back(Reply(base + i * kPerSighting + k));
                recorder.sighting(std::move(s), run);
                recorder.target(run, {"a", MacOf(base + i), "line", "0", "", "", "", 0});
            }
            recorder.endRun(run, 2);
            // Has to come before the exit: _Exit runs no destructors, so whatever the recorder
            // still held would be lost.
            recorder.flush();
            std::_Exit(warnings == 0 && !recorder.incomplete(run) ? 0 : 5);
        }
        for (int i = 0; i < kSightings; ++i) {
            Sighting s{i, {}, {}, false};
            for (int k = 0; k < kPerSighting; ++k) s.replies.push_back(Reply(base + i * kPerSighting + k));
            if (!store->recordSighting(s)) {
                std::fprintf(stderr, "writer %d: %s\n", w, store->lastError().c_str());
                std::_Exit(3);
            }
        }
        std::_Exit(0);
    }
    // The time limit turns writers that block each other into a failure instead of a hanging test.
    for (pid_t child : children) EXPECT_EQ(ExitCodeWithin(child, std::chrono::seconds(120)), 0);

    EXPECT_EQ(IntegrityCheck(path), "ok");
    FleetStore::Opened opened = FleetStore::Open({path, false});
    ASSERT_TRUE(opened.store) << opened.message;
    // 3 writers with 150 sightings of 5 new devices each: 2250.
    EXPECT_EQ(opened.store->devices({}).size(), static_cast<std::size_t>(kWriters * kSightings * kPerSighting));
    const auto runs = opened.store->runs("", 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].targetCount, static_cast<std::size_t>(kSightings));
    EXPECT_EQ(runs[0].end, 2);
    EXPECT_FALSE(runs[0].incomplete);
}

}  // namespace
