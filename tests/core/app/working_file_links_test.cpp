#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/paths.h"
#include "app/private_file.h"
#include "app/startup.h"
#include "batch/batch_job_settings.h"
#include "batch/config_path_list.h"
#include "support/temp_dir.h"
#include "support/work_dir_test.h"
#include "upgrade/product_type_table.h"
#include "upgrade/upgrade_config.h"

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

struct WriterCase {
    const char* name;
    const char* file;  // in the working directory
    std::function<void(RecordingMessageBox&)> write;
};

void PrintTo(const WriterCase& c, std::ostream* out) {
    *out << c.name;
}

class WorkingFileLinkTest : public WorkDirTest, public ::testing::WithParamInterface<WriterCase> {};

// With a working file linked to a file elsewhere, a write overwrote that file (the one with
// the clear-text FTP password, say). The link is replaced by a new owner-only file instead.
TEST_P(WorkingFileLinkTest, LinkAtThePathIsReplacedAndItsTargetKept) {
    ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                    .writeEntry("X1", "V1", "10.0.0.9", "u", "p", "f"));
    const fs::path victim = m_dir.root() / "elsewhere.txt";
    ScopedWorkDir::writeFile(victim, "precious");
    ::chmod(victim.c_str(), 0644);
    const fs::path path = m_dir.stateDir() / GetParam().file;
    fs::create_symlink(victim, path);

    GetParam().write(m_messages);

    EXPECT_EQ(ScopedWorkDir::readFile(victim), "precious");
    EXPECT_EQ(ModeOf(victim), 0644u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_NE(ScopedWorkDir::readFile(path), "");
    EXPECT_TRUE(m_messages.texts().empty());
    for (const auto& entry : fs::directory_iterator(m_dir.stateDir()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left behind";
}

DeviceInfo DeviceOfX1() {
    DeviceInfo info;
    std::strncpy(info.ip_address, "10.0.0.1", sizeof info.ip_address - 1);
    std::strncpy(info.product_type, "X1", sizeof info.product_type - 1);
    return info;
}

void WriteToStream(const std::string& path) {
    std::FILE* log = CreatePrivateStream(path);
    ASSERT_NE(log, nullptr);
    std::fputs("log line\n", log);
    std::fclose(log);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, WorkingFileLinkTest,
    ::testing::Values(
        WriterCase{
            "UpgradeConfig", "X1.tmp",
            [](RecordingMessageBox&) {
                EXPECT_FALSE(
                    WriteUpgradeConfig("X1", ProductTypeTable(ProfileFile::SetupIni())).empty());
            }},
        WriterCase{"BatchJobFile", "up.tmp",
                   [](RecordingMessageBox& messages) {
                       EXPECT_TRUE(
                           WriteBatchJobFile(messages, ProfileFile::SetupIni(), BatchJobFilePath())
                               .written);
                   }},
        WriterCase{"ConfigPathList", "cfg_file_path.txt",
                   [](RecordingMessageBox& messages) {
                       const std::vector<DeviceInfo> devices = {DeviceOfX1()};
                       EXPECT_TRUE(WriteConfigPathList(devices, messages,
                                                       ProductTypeTable(ProfileFile::SetupIni()),
                                                       ConfigPathListPath()));
                   }},
        // The logs (single.txt, batch.txt) are opened as streams.
        WriterCase{"LogStream", "single.txt",
                   [](RecordingMessageBox&) { WriteToStream(WorkingFile("single.txt")); }},
        WriterCase{"PrivateFile", "batch.txt",
                   [](RecordingMessageBox&) {
                       UniqueFd fd = CreatePrivateFile(WorkingFile("batch.txt"));
                       ASSERT_TRUE(fd);
                       EXPECT_TRUE(WriteAll(fd.get(), "line\n"));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateFileTest, CreatePrivateFileStartsEmptyAndNarrowsAWiderOldFile) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("log.txt", "old and long contents");
    ::chmod("log.txt", 0666);
    {
        UniqueFd fd = CreatePrivateFile("log.txt");
        ASSERT_TRUE(fd);
        EXPECT_TRUE(WriteAll(fd.get(), "new"));
    }
    EXPECT_EQ(ScopedWorkDir::readFile("log.txt"), "new");
    EXPECT_EQ(ModeOf("log.txt"), 0600u);
    EXPECT_FALSE(CreatePrivateFile((dir.root() / "no" / "such" / "log.txt").string()));
    EXPECT_FALSE(ReplacePrivateFile((dir.root() / "no" / "such" / "f").string(), "x"));
}

TEST(PrivateFileTest, ReplacePrivateFileIntoAFolderInItsPlaceFailsAndLeavesNoTemporary) {
    ScopedWorkDir dir;
    fs::create_directory("f");
    EXPECT_FALSE(ReplacePrivateFile("f", "x"));
    EXPECT_TRUE(fs::is_directory("f"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.root()), fs::directory_iterator()), 1);
}

// The working directory's owner and rights.
TEST(WorkingDirectoryRightsTest, OursOpenToOthersIsNarrowedTo0700) {
    ScopedWorkDir dir;
    fs::create_directories(dir.stateDir());
    ::chmod(dir.stateDir().c_str(), 0777);
    ScopedWorkDir::writeFile(dir.stateDir() / "up.tmp", "keep");
    EXPECT_EQ(EnsureWorkingDirectory(), std::nullopt);
    EXPECT_EQ(ModeOf(dir.stateDir()), 0700u);
    EXPECT_EQ(ScopedWorkDir::readFile(dir.stateDir() / "up.tmp"), "keep");
}

TEST(WorkingDirectoryRightsTest, AnotherUsersIsRefusedWithTheStartUpMessage) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    ScopedWorkDir dir;
    fs::create_directories(dir.stateDir());
    ::chmod(dir.stateDir().c_str(), 0777);
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(dir.stateDir().c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(EnsureWorkingDirectory(), kWorkingDirectoryFailedText);
    EXPECT_EQ(ModeOf(dir.stateDir()), 0777u);
    EXPECT_FALSE(fs::exists(dir.stateDir() / "secret.key"));
}

}  // namespace
