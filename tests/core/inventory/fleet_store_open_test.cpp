// Opening the store's file: what it refuses and leaves untouched, what it migrates, and
// what it opens read-only.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "inventory/fleet_schema.h"
#include "inventory/fleet_store.h"
#include "inventory/recording_choice.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs SQL of the test's own on a file, outside the store.
void Exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    // In a helper, ASSERT leaves only the helper: the test is marked as failed but goes on.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // SQLite allocates the error text, so it has to be released with sqlite3_free, which accepts
    // null when there was no error.
    sqlite3_free(error);
    sqlite3_close(db);
}

// One way a path can be unfit for the store. The makers are plain function pointers, which the
// lambdas in the table can convert to because they capture nothing; they get all they need as
// arguments.
struct HostileFile {
    const char* name;
    void (*make)(const fs::path& path, const fs::path& root);
    const char* reason;  // in the message
    // Giving a file to another user takes root, so the case is skipped for anyone else.
    bool rootOnly;
};

std::string RandomBytes(std::size_t size) {
    // The fixed seed makes the same bytes every time, so the store's verdict on them cannot vary
    // from run to run.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

const HostileFile kHostileFiles[] = {
    {"Fifo", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     "is a FIFO", false},
    {"LinkToAFile",
     [](const fs::path& p, const fs::path& root) {
         // The link's target sits under a name of its own, which the test also compares before and
         // after: refusing the link must not change the file behind it.
         ScopedWorkDir::writeFile(root / "target", "");
         fs::create_symlink(root / "target", p);
     },
     "is a symbolic link", false},
    {"DanglingLink", [](const fs::path& p, const fs::path& root) { fs::create_symlink(root / "nowhere", p); },
     "is a symbolic link", false},
    {"Folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, "is a folder", false},
    {"RandomBytes", [](const fs::path& p, const fs::path&) { ScopedWorkDir::writeFile(p, RandomBytes(8192)); },
     "is not an SQLite database", false},
    {"ShortText", [](const fs::path& p, const fs::path&) { ScopedWorkDir::writeFile(p, "hello\n"); },
     "is not an SQLite database", false},
    {"DamagedAfterItsHeader",
     [](const fs::path& p, const fs::path&) {
         // The length is given because the 16-byte SQLite header ends in a zero byte, at which a
         // string made from the bare literal would stop. With 8176 random bytes the file comes to
         // 8192: it passes for a database by its header and fails on what follows.
         ScopedWorkDir::writeFile(p, std::string("SQLite format 3\0", 16) + RandomBytes(8176));
     },
     "damaged", false},
    {"AnotherProgramsDatabase",
     [](const fs::path& p, const fs::path&) { Exec(p.string(), "CREATE TABLE notes(text TEXT);"); },
     "another program", false},
    {"AnotherUsersFile",
     [](const fs::path& p, const fs::path&) {
         ScopedWorkDir::writeFile(p, "");
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
     },
     "belongs to another user", true},
};

class HostileFileTest : public ::testing::TestWithParam<HostileFile> {};

// Describes a path as text, to be compared before and after. lstat looks at a link itself instead
// of following it, and contents are read for regular files only, because reading a FIFO would
// block until someone wrote to it.
std::string Snapshot(const fs::path& path) {
    struct stat st {};
    // A path that does not exist has a snapshot too, so a file created in the meantime shows up as
    // a difference.
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    std::string state = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid);
    if (S_ISREG(st.st_mode)) {
        const std::string bytes = ScopedWorkDir::readFile(path);
        state += ":" + std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
    }
    if (S_ISLNK(st.st_mode)) state += ":" + fs::read_symlink(path).string();
    return state;
}

TEST_P(HostileFileTest, IsRefusedByNameAndLeftAsItWas) {
    const HostileFile& file = GetParam();
    if (file.rootOnly && ::geteuid() != 0) GTEST_SKIP() << "needs root: a file of another user";
    ScopedWorkDir dir;
    const fs::path path = dir.root() / "fleet.db";
    file.make(path, dir.root());
    const std::string before = Snapshot(path);
    // Only the LinkToAFile case makes this file; for the others both snapshots say "missing".
    const std::string targetBefore = Snapshot(dir.root() / "target");

    FleetStore::Opened opened = FleetStore::Open({path.string(), false});
    EXPECT_FALSE(opened.store);
    EXPECT_NE(opened.message.find(path.string()), std::string::npos) << opened.message;
    EXPECT_NE(opened.message.find(file.reason), std::string::npos) << opened.message;
    EXPECT_EQ(Snapshot(path), before);
    EXPECT_EQ(Snapshot(dir.root() / "target"), targetBefore);
    // A write-ahead log beside the file would mean SQLite had begun to work on it before the
    // refusal.
    EXPECT_FALSE(fs::exists(dir.root() / "fleet.db-wal"));

    // The program goes on without recording: the recorder takes every call.
    OpenedRecorder recorder = OpenFleetRecorder(RecordingChoice::From(path.string(), false), nullptr);
    // The recorder's way of opening must give the same message as the store's, so the user reads
    // one reason whichever way the file is reached.
    EXPECT_EQ(recorder.message, opened.message);
    ASSERT_TRUE(recorder.recorder);
    EXPECT_FALSE(recorder.recorder->recording());
    // A whole run goes through after the refusal, and the snapshot below shows that none of these
    // calls reaches the file.
    const auto run = recorder.recorder->beginRun({});
    recorder.recorder->target(run, {});
    recorder.recorder->endRun(run, 1);
    recorder.recorder->flush();
    EXPECT_EQ(Snapshot(path), before);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, ::testing::ValuesIn(kHostileFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FleetStoreOpenTest, ANewFileIsPrivateInAPrivateFolderAndAnEmptyFileIsFresh) {
    ScopedWorkDir dir;
    // With no mask, the modes checked below are those the store asks for itself; a usual mask
    // could hide a mode that is too wide. The mask applies to the whole process, so it is put back
    // straight after the open.
    const mode_t old = ::umask(0);
    // No path is given, so the store picks its default, fleet.db in the state folder.
    FleetStore::Opened opened = FleetStore::Open({});
    ::umask(old);
    ASSERT_TRUE(opened.store) << opened.message;
    const fs::path file = dir.stateDir() / "fleet.db";
    EXPECT_EQ(opened.store->path(), file.string());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.stateDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(opened.store->recordSighting({1, {}, {}, true}));
    opened.store.reset();

    const fs::path empty = dir.root() / "empty.db";
    // A file of zero bytes is taken as a new database, unlike the short text above, which is
    // refused.
    ScopedWorkDir::writeFile(empty, "");
    opened = FleetStore::Open({empty.string(), false});
    ASSERT_TRUE(opened.store) << opened.message;
    EXPECT_TRUE(opened.message.empty());
    EXPECT_TRUE(opened.store->beginRun({}));
}

// Builds a version 1 file by hand and opens it with the store, then checks that the old rows can
// be read, that new sightings build on them, and that the file carries the current version.
TEST(FleetStoreOpenTest, AFileOfTheFirstSchemaIsMigratedWithItsData) {
    ScopedWorkDir dir;
    const std::string path = (dir.root() / "v1.db").string();
    Exec(path, FleetSchemaStepSql(0, SqlDialect::Sqlite).c_str());
    Exec(path,
         "INSERT INTO devices(key, first_seen, last_seen, address, mac_address, sw_version, up_time, state) "
         "VALUES ('00:1a:2b:3c:4d:01', 100, 500, '10.0.0.5', '00:1a:2b:3c:4d:01', '1.0', '400', 'online'),"
         "       ('10.0.0.8', 200, 300, '10.0.0.8', '', '1.0', '', 'offline');"
         "INSERT INTO changes(time, device, field, old, new) VALUES (300, 1, 'sw_version', '0.9', '1.0');"
         "INSERT INTO runs(kind, start, end) VALUES ('scan', 100, 101);"
         "PRAGMA user_version = 1;");

    FleetStore::Opened opened = FleetStore::Open({path, false});
    ASSERT_TRUE(opened.store) << opened.message;
    FleetStore& store = *opened.store;
    auto d = store.device("00:1a:2b:3c:4d:01");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->firstSeen, 100);
    EXPECT_EQ(d->lastSeen, 500);
    EXPECT_EQ(FieldText(d->identity.up_time), "400");
    EXPECT_EQ(d->state, StoredState::Online);
    EXPECT_FALSE(d->keyedByAddress);
    // This row's key is its address and its MAC is empty, so it must count as kept by address,
    // while the row above, keyed by its MAC, must not.
    EXPECT_TRUE(store.device("10.0.0.8")->keyedByAddress);
    // Rows from before sites belong to the site of the program that updated the file.
    EXPECT_EQ(d->site, DefaultSiteName());
    EXPECT_EQ(store.runs("", 0).at(0).site, DefaultSiteName());
    EXPECT_EQ(store.changes("00:1a:2b:3c:4d:01", 0).size(), 1u);
    EXPECT_EQ(store.runs("", 0).size(), 1u);
    // The up time carried over: a lower one 10 s later is a reboot.
    DeviceInfo reply{};
    std::strcpy(reply.ip_address, "10.0.0.5");
    std::strcpy(reply.mac_address, "00:1a:2b:3c:4d:01");
    std::strcpy(reply.sw_version, "1.0");
    std::strcpy(reply.up_time, "5");
    // The stored up time was 400 at time 500, so a device still running would report about 410 at
    // time 510. It reports 5, which puts its start at 505.
    ASSERT_TRUE(store.recordSighting({510, {reply}, {}, true}));
    EXPECT_EQ(store.changes("00:1a:2b:3c:4d:01", 0).back().field, "reboot");
    // The reboot ends the presence carried over from the old file and starts a second span.
    EXPECT_EQ(store.presence("00:1a:2b:3c:4d:01", 0).size(), 2u);
    // The store lets go of the file before the version is read through a plain SQLite connection.
    opened.store.reset();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), kFleetSchemaVersion);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// A file from a newer program may hold things this one does not understand, so it can be read but
// not written, and the message has to name the file and say both "newer" and "read-only".
TEST(FleetStoreOpenTest, AFileOfANewerSchemaOpensReadOnlyAndStaysAsItWas) {
    ScopedWorkDir dir;
    const std::string path = (dir.root() / "newer.db").string();
    {
        FleetStore::Opened opened = FleetStore::Open({path, false});
        ASSERT_TRUE(opened.store);
        DeviceInfo reply{};
        std::strcpy(reply.ip_address, "10.0.0.5");
        std::strcpy(reply.mac_address, "00:1a:2b:3c:4d:01");
        ASSERT_TRUE(opened.store->recordSighting({100, {reply}, {}, true}));
    }
    // Leaving write-ahead logging puts all the data in the main file, so the bytes read next are
    // the complete state to compare with. The version number and the extra table make the file
    // look like the work of a later schema.
    Exec(path, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 9; CREATE TABLE future(x);");
    const std::string before = ScopedWorkDir::readFile(path);

    FleetStore::Opened opened = FleetStore::Open({path, false});
    ASSERT_TRUE(opened.store);
    EXPECT_TRUE(opened.readOnly);
    EXPECT_TRUE(opened.store->readOnly());
    EXPECT_NE(opened.message.find(path), std::string::npos);
    EXPECT_NE(opened.message.find("newer"), std::string::npos) << opened.message;
    EXPECT_NE(opened.message.find("read-only"), std::string::npos) << opened.message;
    EXPECT_TRUE(opened.store->device("00:1a:2b:3c:4d:01"));
    // Writes are turned down through the return value, and the store stays usable for reading.
    EXPECT_FALSE(opened.store->recordSighting({200, {}, {}, true}));
    EXPECT_FALSE(opened.store->beginRun({}));
    opened.store.reset();
    // Byte for byte the same: opening, reading and the two refused writes left no trace in the
    // file.
    EXPECT_EQ(ScopedWorkDir::readFile(path), before);

    OpenedRecorder recorder = OpenFleetRecorder(RecordingChoice::From(path, false), nullptr);
    // The recorder exists and takes calls, but a store that is read-only does not count as
    // recording.
    EXPECT_FALSE(recorder.recorder->recording());
    EXPECT_NE(recorder.message.find("read-only"), std::string::npos);
}

// The option is asked while the variable is also set, so the first check proves which of the two
// wins; the default shows only once the variable is removed.
TEST(FleetStoreOpenTest, TheChoiceOfFileFollowsOptionThenEnvironmentThenDefault) {
    ScopedWorkDir dir;
    ::setenv(kDatabaseEnvironment, "/tmp/from-env.db", 1);
    EXPECT_EQ(RecordingChoice::From("/tmp/option.db", false).databasePath, "/tmp/option.db");
    EXPECT_EQ(RecordingChoice::From("", false).databasePath, "/tmp/from-env.db");
    ::unsetenv(kDatabaseEnvironment);
    // The default is checked through DatabasePathOf, which gives the full path in the state folder
    // when neither an option nor the variable names a file.
    EXPECT_EQ(DatabasePathOf(RecordingChoice::From("", false)), (dir.stateDir() / "fleet.db").string());
    // Recording off: no file is made at all.
    OpenedRecorder off = OpenFleetRecorder(RecordingChoice::From("", true), nullptr);
    // Even with recording off there is a recorder to call, so callers need not test for null.
    EXPECT_FALSE(off.recorder->recording());
    EXPECT_FALSE(fs::exists(dir.stateDir() / "fleet.db"));
}

}  // namespace
