// Root: recording on a disk that fills up, in a tmpfs of the test's own mounted in a mount
// namespace of its own. The run goes on, the store says it is incomplete, one line says so,
// and once there is room again the records come back.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "inventory/fleet_recorder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

Sighting ManyDevices(StoreTime time, int first, int count) {
    Sighting s{time, {}, {}, false};
    for (int n = first; n < first + count; ++n) {
        DeviceInfo d{};
        std::snprintf(d.ip_address, sizeof d.ip_address, "10.%d.%d.%d", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
        std::snprintf(d.mac_address, sizeof d.mac_address, "02:00:00:%02x:%02x:%02x", (n >> 16) & 0xff,
                      (n >> 8) & 0xff, n & 0xff);
        std::snprintf(d.description, sizeof d.description, "text that takes room %06d", n & 0xffffff);
        s.replies.push_back(d);
    }
    return s;
}

void RecordOnAFullDisk(const fs::path& disk) {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0);
    const std::string path = (disk / "fleet.db").string();
    FleetStore::Opened opened = FleetStore::Open({path, false});
    ASSERT_TRUE(opened.store) << opened.message;
    std::shared_ptr<FleetStore> store = std::move(opened.store);

    std::mutex mutex;
    std::vector<std::string> warnings;
    FleetRecorder recorder(store, [&](const std::string& line) {
        std::lock_guard lock(mutex);
        warnings.push_back(line);
    });
    const auto run = recorder.beginRun({RunKind::Scan, 1, "op", "desk", "", "", "", "", "", "", ""});
    recorder.sighting(ManyDevices(1, 0, 10), run);
    recorder.flush();
    ASSERT_NE(recorder.storedRunId(run), 0);
    ASSERT_FALSE(recorder.incomplete(run));

    // Every free block taken.
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(disk.c_str(), &vfs), 0);
    ScopedWorkDir::writeFile(disk / "ballast", std::string(vfs.f_bavail * vfs.f_frsize, 'b'));
    ASSERT_EQ(::statvfs(disk.c_str(), &vfs), 0);
    ASSERT_EQ(vfs.f_bavail, 0u);

    // Two scans that do not fit: the run goes on, one line only.
    recorder.sighting(ManyDevices(2, 1000, 3000), run);
    recorder.target(run, {"10.0.0.1", "", "line", "0", "", "", "", 0});
    recorder.flush();
    recorder.sighting(ManyDevices(3, 5000, 3000), run);
    recorder.flush();
    EXPECT_TRUE(recorder.incomplete(run));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("Recording to " + path + " stopped: ", 0), 0u) << warnings[0];
        EXPECT_NE(warnings[0].find("full"), std::string::npos) << warnings[0];
    }
    EXPECT_EQ(store->devices({}).size(), 10u);

    // Room again: the next records go in, and the run says it lost some.
    fs::remove(disk / "ballast");
    recorder.sighting(ManyDevices(4, 9000, 100), run);
    recorder.endRun(run, 5);
    recorder.flush();
    EXPECT_EQ(store->devices({}).size(), 110u);
    const auto stored = store->run(recorder.storedRunId(run));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->incomplete);
    EXPECT_EQ(stored->end, 5);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(warnings.size(), 1u);
    }
    // A new run after that is whole.
    const auto later = recorder.beginRun({RunKind::Scan, 6, "op", "desk", "", "", "", "", "", "", ""});
    recorder.endRun(later, 7);
    recorder.flush();
    const auto laterStored = store->run(recorder.storedRunId(later));
    ASSERT_TRUE(laterStored);
    EXPECT_FALSE(laterStored->incomplete);
}

TEST(FleetStoreFullDiskTest, TheRunGoesOnMarkedIncompleteAndRecordsAgainWithRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a tmpfs in a mount namespace of its own";
    ScopedWorkDir dir;
    const fs::path disk = dir.root() / "disk";
    fs::create_directory(disk);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordOnAFullDisk(disk);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's failures are printed above";
}

}  // namespace
