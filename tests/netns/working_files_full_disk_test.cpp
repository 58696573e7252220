// Root: working files on a disk with no room left (a tmpfs of a few pages in a mount
// namespace of the test's own). The operator is told the real reason: the upgrade
// configuration file that could not be written, and the batch log that could not.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch_settings.h"
#include "batch/batch_upgrade_job.h"
#include "support/batch_fakes.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

namespace fs = std::filesystem;
using testnet::CommandResult;
using testnet::RunCommand;

namespace {

// Mounts a tmpfs of four pages on `folder` (made private: it stays with the command), with
// the folder's files (the key of the passwords) copied in, fills it and runs the command.
std::vector<std::string> OnAFullDisk(const fs::path& folder, std::vector<std::string> command) {
    std::vector<std::string> argv = {
        "unshare", "-m", "--propagation", "private", "sh", "-c",
        "set -e; saved=\"$0.saved\"; cp -a \"$0\" \"$saved\"; "
        "mount -t tmpfs -o size=16k,mode=0700 tmpfs \"$0\"; cp -a \"$saved\"/. \"$0\"; "
        "rm -rf \"$saved\"; head -c 65536 /dev/zero > \"$0/ballast\" 2>/dev/null || true; "
        "exec \"$@\"",
        folder.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

class WorkingFilesFullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: a tmpfs in a mount namespace of its own";
        fs::create_directories(m_dir.stateDir());
    }
    ScopedWorkDir m_dir;
};

TEST_F(WorkingFilesFullDiskTest, UpgradeSaysTheConfigurationFileDidNotFit) {
    testnet::OwnEchoNamespace echo("fulldisk");
    std::string why;
    if (!echo.echoAllowed(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                    .writeEntry("X1", "V3", "127.16.0.99", "ftp", "pw 1", "x1.bin"));
    DeviceFleet fleet("127.16.0.2", {"--product-type", "X1"});
    const CommandResult r = RunCommand(
        OnAFullDisk(m_dir.stateDir(),
                    {testpaths::kCliBin, "upgrade", "127.16.0.2", "--interface", "127.16.0.1"}),
        std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 4) << r.err;
    // The fleet database says once that it records nothing; then the window's line as it
    // is, then the reason.
    EXPECT_EQ(r.err, "korvadesk-cli: The fleet database " +
                         (m_dir.stateDir() / "fleet.db").string() +
                         " cannot be written (database or disk is full); it is left as it is "
                         "and nothing is recorded.\n"
                         "Error: Upgrade configuration file not found.\n" +
                         (m_dir.stateDir() / "X1.tmp").string() +
                         ": could not be written: No space left on device\n"
                         "Failed to send configuration to the device.\n");
    EXPECT_EQ(fleet.upgradeStreams("127.16.0.2", 1, std::chrono::milliseconds(300)),
              std::vector<std::string>{"UPDVER"});
    // Nothing was left behind on the real disk either.
    EXPECT_FALSE(fs::exists(m_dir.stateDir() / "X1.tmp"));
}

// In the child, inside its own mount namespace: a run whose job files are fine and whose
// log has no room.
void RunWithTheLogOnAFullDisk(const fs::path& disk, std::vector<std::string>& lines) {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k,mode=0700"), 0);
    // Every page taken: the log is made, its first write does not fit.
    std::FILE* ballast = std::fopen((disk / "ballast").c_str(), "w");
    ASSERT_NE(ballast, nullptr);
    const std::string page(4096, 'b');
    while (std::fwrite(page.data(), 1, page.size(), ballast) == page.size() &&
           std::fflush(ballast) == 0) {
    }
    std::fclose(ballast);

    BatchEvents events;
    auto control = std::make_shared<BatchRunControl>();
    BatchServices services;
    RecordingMessageBox boxes;
    services.messageBoxes = std::shared_ptr<MessageBoxService>(&boxes, [](auto*) {});
    services.probe = std::make_shared<FakeBatchProbe>(events);
    services.delivery = std::make_shared<FakeBatchDelivery>(events);
    auto clock = std::make_shared<SimulatedBatchClock>(events, control);
    services.clock = clock;
    auto table = std::make_shared<DeviceTable>();
    services.devices = std::make_shared<SharedTableDeviceSource>(table);
    auto sink = std::make_shared<RecordingBatchSink>(events);
    services.progress = sink;
    BatchJobFiles files = BatchJobFiles::Standard();
    files.log = (disk / "batch.txt").string();
    auto job = std::make_shared<BatchUpgradeJob>(services, control, files);
    control->ready = 1;
    EXPECT_EQ(job->run(), 0);
    lines = sink->lines();
}

TEST_F(WorkingFilesFullDiskTest, BatchRunWhoseLogDoesNotFitWarnsInItsList) {
    ProfileFile ini = ProfileFile::SetupIni();
    ini.writeString(kBatchSection, kBatchUpgradeModeKey, "1");
    ini.writeString(kBatchSection, kBatchStartIpKey, "10.0.0.1");
    ini.writeString(kBatchSection, kBatchEndIpKey, "10.0.0.2");
    ini.writeString(kBatchSection, kBatchPingCountKey, "1");
    ini.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
    ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, "5");
    ini.writeString(kBatchSection, kBatchWaitTimeKey, "1");
    ScopedWorkDir::writeFile(m_dir.stateDir() / "cfg_file_path.txt", "0\r\n");
    const fs::path disk = m_dir.root() / "disk";
    fs::create_directory(disk);

    // The child reports the lines through a pipe: its own failures end it with 1.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::vector<std::string> lines;
        RunWithTheLogOnAFullDisk(disk, lines);
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        const bool written = ::write(pipeFds[1], text.data(), text.size()) == ssize_t(text.size());
        ::close(pipeFds[1]);
        std::_Exit(::testing::Test::HasFailure() || !written ? 1 : 0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child's failures are printed above";
    // The targets' lines, then the warning with the reason.
    EXPECT_EQ(text, "10.0.0.1" + std::string(kBatchUnidentified) + "\n10.0.0.2" +
                        std::string(kBatchUnidentified) + "\nWarning: the log " +
                        (disk / "batch.txt").string() +
                        " could not be written: No space left on device\n");
}

}  // namespace
