// Root: the changes of several keys of setup.ini on a disk that fills up part way through,
// in a tmpfs of a few pages mounted in a mount namespace of the test's own. A change that
// does not fit must leave the file as it was: saved key by key, the first keys of a section
// fitted and the rest did not, which left the section half changed.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/profile_file.h"
#include "support/settings_savers.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"

namespace fs = std::filesystem;

namespace {

constexpr char kFillerSection[] = "Filler";

std::uintmax_t SizeOfSetupIni() {
    return fs::file_size("setup.ini");
}

bool NoTemporaries() {
    for (const auto& entry : fs::directory_iterator("."))
        if (entry.path().filename().string().rfind(".setup.ini.", 0) == 0) return false;
    return true;
}

// In the child, inside its own mount namespace.
void SaveOnAFullDisk(const SettingsSaver& saver, const fs::path& disk) {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    // Mounts made here stay here, and go with the child.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0);
    fs::current_path(disk);

    saver.prepare();
    ASSERT_TRUE(ProfileFile::SetupIni().writeString(kFillerSection, "pad", "x"));
    const std::uintmax_t size0 = SizeOfSetupIni();
    saver.save(1);
    const std::uintmax_t size1 = SizeOfSetupIni();
    ASSERT_NE(size0, size1);
    const int small = size0 < size1 ? 0 : 1;
    const int big = 1 - small;
    const std::uintmax_t smallSize = std::min(size0, size1);
    const std::uintmax_t bigSize = std::max(size0, size1);

    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(".", &vfs), 0);
    const std::uintmax_t page = vfs.f_frsize;
    // The file in its small state ends halfway between the two sizes below a page's end: the
    // change crosses it, and a file one page longer no longer fits beside the old one.
    const std::uintmax_t target = page - (bigSize - smallSize) / 2;
    ASSERT_GT(target, smallSize);
    saver.save(small);
    const std::uintmax_t padded = SizeOfSetupIni();  // a blank line may come or go
    ASSERT_TRUE(ProfileFile::SetupIni().writeString(kFillerSection, "pad",
                                                    std::string(1 + target - padded, 'x')));
    ASSERT_EQ(SizeOfSetupIni(), target);

    // Every page but one taken: room for a new file of one page, not of two.
    ASSERT_EQ(::statvfs(".", &vfs), 0);
    ASSERT_GT(vfs.f_bavail, 1u);
    ScopedWorkDir::writeFile("ballast", std::string((vfs.f_bavail - 1) * page, 'b'));
    ASSERT_EQ(::statvfs(".", &vfs), 0);
    ASSERT_EQ(vfs.f_bavail, 1u);

    const std::string before = ScopedWorkDir::readFile("setup.ini");
    saver.save(big);
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), before) << "half a change reached the disk";
    EXPECT_EQ(saver.stateOnDisk(), small);
    EXPECT_TRUE(NoTemporaries());

    // With room again the same change goes through whole.
    fs::remove("ballast");
    saver.save(big);
    EXPECT_EQ(saver.stateOnDisk(), big);
    EXPECT_TRUE(NoTemporaries());
}

class SettingsFullDiskTest : public ::testing::TestWithParam<SettingsSaver> {};

TEST_P(SettingsFullDiskTest, AChangeThatDoesNotFitLeavesTheFileAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a tmpfs in a mount namespace of its own";
    ScopedWorkDir dir;
    fs::create_directories(dir.stateDir());  // the key stays outside the small disk
    const fs::path disk = dir.root() / "disk";
    fs::create_directory(disk);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SaveOnAFullDisk(GetParam(), disk);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child's failures are printed above";
}

INSTANTIATE_TEST_SUITE_P(Savers, SettingsFullDiskTest, ::testing::ValuesIn(SettingsSavers()),
                         [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
