#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/paths.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(StartupTest, CreatesWorkingDirectoryWithParents0700) {
    ScopedWorkDir dir;
    ::setenv("XDG_STATE_HOME", (dir.root() / "a" / "b" / "state").c_str(), 1);
    EXPECT_EQ(EnsureWorkingDirectory(), std::nullopt);
    const fs::path made = dir.root() / "a" / "b" / "state" / "korvadesk";
    ASSERT_TRUE(fs::is_directory(made));
    EXPECT_EQ(WorkingDirectory(), made.string());
    EXPECT_EQ(ModeOf(made), 0700u);
    EXPECT_EQ(ModeOf(dir.root() / "a"), 0700u);
}

TEST(StartupTest, ExistingWorkingDirectoryIsLeftAsItIs) {
    ScopedWorkDir dir;
    fs::create_directories(dir.stateDir());
    ::chmod(dir.stateDir().c_str(), 0755);
    ScopedWorkDir::writeFile(dir.stateDir() / "up.tmp", "keep");
    EXPECT_EQ(EnsureWorkingDirectory(), std::nullopt);
    EXPECT_EQ(ModeOf(dir.stateDir()), 0755u);
    EXPECT_EQ(ScopedWorkDir::readFile(dir.stateDir() / "up.tmp"), "keep");
}

TEST(StartupTest, WorkingDirectoryThatCannotBeMadeGivesTheMessage) {
    ScopedWorkDir dir;
    // A regular file where a parent should be: not creatable, even for root.
    ScopedWorkDir::writeFile(dir.root() / "state", "not a directory");
    EXPECT_EQ(EnsureWorkingDirectory(), "Failed to Create Direction 'upgrade_files'!.");
    // A regular file in the directory's own place.
    ::setenv("XDG_STATE_HOME", dir.root().c_str(), 1);
    ScopedWorkDir::writeFile(dir.root() / "korvadesk", "a file in its place");
    EXPECT_EQ(EnsureWorkingDirectory(), kWorkingDirectoryFailedText);
}

TEST(StartupTest, CreatesEmptySetupIni0600) {
    ScopedWorkDir dir;
    EXPECT_TRUE(EnsureSetupIni());
    ASSERT_TRUE(fs::exists("setup.ini"));
    EXPECT_EQ(fs::file_size("setup.ini"), 0u);
    EXPECT_EQ(ModeOf("setup.ini"), 0600u);
}

TEST(StartupTest, ExistingSetupIniIsNotTouched) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini", "[Scan Setting]\nbroadcast=1\n");
    ::chmod("setup.ini", 0644);
    struct stat before {};
    ASSERT_EQ(::stat("setup.ini", &before), 0);
    EXPECT_TRUE(EnsureSetupIni());
    struct stat after {};
    ASSERT_EQ(::stat("setup.ini", &after), 0);
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), "[Scan Setting]\nbroadcast=1\n");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(StartupTest, SetupIniInAnUncreatableDirectoryFailsQuietly) {
    ScopedWorkDir dir;
    fs::create_directory("sub");
    fs::current_path("sub");
    fs::remove(dir.root() / "sub");  // the current directory is gone
    EXPECT_FALSE(EnsureSetupIni());
}

// The settings file chosen by a test goes back to ./setup.ini after it.
class ChosenSetupIniRestored {
public:
    ~ChosenSetupIniRestored() { UseSetupIni(kCurrentDirectorySetupIni); }
};

TEST(StartupTest, ConfigHomeSettingsMakeTheFolderAndTheStartUpCreatesSetupIniThere) {
    ScopedWorkDir dir;
    ChosenSetupIniRestored restored;
    ::setenv("XDG_CONFIG_HOME", (dir.root() / "cfg" / "deep").c_str(), 1);
    EXPECT_EQ(UseConfigHomeSettings(), std::nullopt);
    const fs::path folder = dir.root() / "cfg" / "deep" / "korvadesk";
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(dir.root() / "cfg"), 0700u);
    EXPECT_EQ(SetupIniPath(), (folder / "setup.ini").string());
    // The next step of the start-up, and every read and write after it, use that file
    // wherever the current directory is.
    fs::create_directory("elsewhere");
    fs::current_path("elsewhere");
    EXPECT_TRUE(EnsureSetupIni());
    EXPECT_TRUE(fs::exists(folder / "setup.ini"));
    EXPECT_FALSE(fs::exists("setup.ini"));
    EXPECT_EQ(RunPaths::Resolve().setupIni, (folder / "setup.ini").string());
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(StartupTest, ConfigHomeThatCannotBeMadeSaysSoAndKeepsTheSettingsFile) {
    ScopedWorkDir dir;
    ChosenSetupIniRestored restored;
    ScopedWorkDir::writeFile(dir.root() / "cfg", "a file where the folder should be");
    ::setenv("XDG_CONFIG_HOME", (dir.root() / "cfg").c_str(), 1);
    const std::optional<std::string> failure = UseConfigHomeSettings();
    ASSERT_TRUE(failure);
    EXPECT_EQ(
        failure->rfind(
            "Cannot use the settings folder " + (dir.root() / "cfg").string() + "/korvadesk: ", 0),
        0u)
        << *failure;
    EXPECT_EQ(SetupIniPath(), "./setup.ini");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(StartupTest, SocketLayerIsAvailable) {
    EXPECT_EQ(CheckSocketLayer(), std::nullopt);
    EXPECT_STREQ(kSocketLayerFailedText, "Windows 通信端口初始化失败。");
}

}  // namespace
