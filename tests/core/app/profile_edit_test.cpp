#include "app/profile_edit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/profile_file.h"
#include "support/rename_counter.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char kBefore[] = "[A]\nk=1\n\n[B]\nj=2\n";

class ProfileEditTest : public ::testing::Test {
protected:
    void SetUp() override { ScopedWorkDir::writeFile("setup.ini", kBefore); }

    static std::string onDisk() { return ScopedWorkDir::readFile("setup.ini"); }

    ScopedWorkDir m_dir;
    ProfileFile m_ini = ProfileFile::SetupIni();
};

TEST_F(ProfileEditTest, ChangesReachTheDiskAtCommitAsOneRenameAndTheThreadReadsThemBefore) {
    RenameCounter renames(m_dir.root(), "setup.ini");
    ProfileEdit edit(m_ini);
    ASSERT_TRUE(edit.ok());
    EXPECT_TRUE(m_ini.removeSection("A"));
    EXPECT_TRUE(m_ini.writeString("A", "k", "9"));
    EXPECT_TRUE(m_ini.writeString("A", "n", "10"));
    EXPECT_TRUE(m_ini.removeKey("B", "j"));
    // This thread sees its edit, whichever spelling of the path it uses.
    EXPECT_EQ(m_ini.readInt("A", "n", -1), 10);
    EXPECT_EQ(ProfileFile((m_dir.root() / "setup.ini").string()).readInt("A", "k", -1), 9);
    EXPECT_EQ(m_ini.readSection("B").value("j"), std::nullopt);
    // Others (here another thread) see the file as it was, and are not held up.
    auto other = std::async(std::launch::async,
                            [] { return ProfileFile::SetupIni().readInt("A", "k", -1); });
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready) << "a reader waited for the edit";
    EXPECT_EQ(other.get(), 1);
    EXPECT_EQ(onDisk(), kBefore);
    EXPECT_EQ(renames.count(), 0);

    EXPECT_TRUE(edit.commit());
    EXPECT_EQ(renames.count(), 1);
    EXPECT_EQ(onDisk(), "[B]\n\n[A]\nk=9\nn=10\n");
}

TEST_F(ProfileEditTest, AnEditEndedWithoutCommitLeavesTheFileAsItWas) {
    {
        ProfileEdit edit(m_ini);
        m_ini.writeString("A", "k", "changed");
        m_ini.removeSection("B");
    }
    EXPECT_EQ(onDisk(), kBefore);
    EXPECT_EQ(m_ini.readString("A", "k", "", 32), "1");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.root()), fs::directory_iterator()), 2)
        << "setup.ini and its lock file only";
}

TEST_F(ProfileEditTest, AnInnerEditIsPartOfTheOuterAndTakesBackOnlyItsOwnChanges) {
    RenameCounter renames(m_dir.root(), "setup.ini");
    ProfileEdit outer(m_ini);
    m_ini.writeString("A", "k", "outer");
    {
        ProfileEdit kept(m_ini);
        m_ini.writeString("A", "kept", "yes");
        EXPECT_TRUE(kept.commit());
    }
    {
        ProfileEdit dropped(m_ini);
        m_ini.writeString("A", "dropped", "yes");
        m_ini.removeSection("B");
    }
    EXPECT_EQ(onDisk(), kBefore) << "an inner commit writes nothing yet";
    EXPECT_TRUE(outer.commit());
    EXPECT_EQ(renames.count(), 1);
    EXPECT_EQ(onDisk(), "[A]\nk=outer\nkept=yes\n\n[B]\nj=2\n");
}

TEST_F(ProfileEditTest, AWriterOfAnotherThreadWaitsAndItsChangeIsNotLost) {
    std::future<bool> writer;
    {
        ProfileEdit edit(m_ini);
        m_ini.writeString("A", "k", "edit");
        writer = std::async(std::launch::async,
                            [] { return ProfileFile::SetupIni().writeString("B", "j", "other"); });
        EXPECT_EQ(writer.wait_for(200ms), std::future_status::timeout);
        EXPECT_TRUE(edit.commit());
    }
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(onDisk(), "[A]\nk=edit\n\n[B]\nj=other\n");
}

TEST_F(ProfileEditTest, AFileThatMayNotBeWrittenRefusesTheEdit) {
    ProfileFile below((m_dir.root() / "setup.ini" / "inside.ini").string());
    ProfileEdit edit(below);
    EXPECT_FALSE(edit.ok());
    EXPECT_FALSE(below.writeString("A", "k", "v"));
    EXPECT_FALSE(edit.commit());
    EXPECT_EQ(onDisk(), kBefore);
}

TEST_F(ProfileEditTest, ASnapshotKeepsWhatItReadAndRefusesWrites) {
    ProfileFile view = m_ini.snapshot();
    ASSERT_TRUE(m_ini.writeString("A", "k", "2"));
    EXPECT_EQ(view.readInt("A", "k", -1), 1);
    EXPECT_EQ(view.readSection("B").value("j"), "2");
    EXPECT_EQ(m_ini.readInt("A", "k", -1), 2);
    EXPECT_FALSE(view.writeString("A", "k", "3"));
    EXPECT_EQ(m_ini.readInt("A", "k", -1), 2);
}

// Files as hand edits leave them: whatever they hold, one edit ends with the file that the
// same changes saved one by one made (a header ending in CR reads as another name once
// the file has been written).
struct OddFileCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const OddFileCase& c, std::ostream* os) {
    *os << c.name;
}

class OddFileEditTest : public ::testing::TestWithParam<OddFileCase> {};

void ChangeTheSectionNamedEmptyAndA(ProfileFile& ini) {
    ini.removeSection("");
    ini.writeString("", "k", "new");
    ini.writeString("A", "k", "new");
    ini.removeKey("A", "gone");
    ini.writeString("a", "added", "1");
}

TEST_P(OddFileEditTest, EndsAsTheSameChangesSavedOneByOne) {
    ScopedWorkDir dir;
    fs::create_directory("one");
    fs::create_directory("edit");
    ScopedWorkDir::writeFile("one/setup.ini", GetParam().bytes);
    ScopedWorkDir::writeFile("edit/setup.ini", GetParam().bytes);
    ProfileFile oneByOne("one/setup.ini");
    ChangeTheSectionNamedEmptyAndA(oneByOne);
    ProfileFile edited("edit/setup.ini");
    {
        ProfileEdit edit(edited);
        ChangeTheSectionNamedEmptyAndA(edited);
        ASSERT_TRUE(edit.commit());
    }
    EXPECT_EQ(ScopedWorkDir::readFile("edit/setup.ini"), ScopedWorkDir::readFile("one/setup.ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, OddFileEditTest,
    ::testing::Values(OddFileCase{"HeaderEndingInCarriageReturns", "[ \r\r\nk=old\r\n[A]\r\n"},
                      OddFileCase{"ValueEndingInCarriageReturns", "[A]\r\nk=v\r\r\r\ngone=1\r\n"},
                      OddFileCase{"DuplicateSections", "[A]\nk=1\n[a]\nk=2\n[A]\ngone=3\n"},
                      OddFileCase{"LinesWithoutEquals", "[A]\nnot a key\n;k=comment\n\n\n[B]\n"},
                      OddFileCase{"NoFinalLineEnd", "[A]\nk=1"}, OddFileCase{"Empty", ""}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// What a killed writer may leave beside setup.ini, and whether the next save removes it.
struct LeftoverCase {
    const char* name;
    std::function<void()> make;  // in the current directory
    const char* path;
    bool removed;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
    *os << c.name;
}

void AgedFile(const char* path, std::chrono::minutes age) {
    ScopedWorkDir::writeFile(path, "[half");
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

class LeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverTest, TheNextSaveRemovesOnlyOldTemporariesOfItsOwnFile) {
    const LeftoverCase& c = GetParam();
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("target", "kept");
    c.make();
    ASSERT_TRUE(ProfileFile::SetupIni().writeString("A", "k", "v"));
    std::error_code ignored;
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path, ignored)), !c.removed);
    EXPECT_EQ(ScopedWorkDir::readFile("target"), "kept");
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), "[A]\nk=v\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftoverTest,
    ::testing::Values(LeftoverCase{"OldTemporary", [] { AgedFile(".setup.ini.Ab12Cd", 5min); },
                                   ".setup.ini.Ab12Cd", true},
                      LeftoverCase{"FreshTemporary", [] { AgedFile(".setup.ini.Ab12Cd", 0min); },
                                   ".setup.ini.Ab12Cd", false},
                      LeftoverCase{"FiveLetters", [] { AgedFile(".setup.ini.Ab12C", 5min); },
                                   ".setup.ini.Ab12C", false},
                      LeftoverCase{"OtherSign", [] { AgedFile(".setup.ini.Ab-2Cd", 5min); },
                                   ".setup.ini.Ab-2Cd", false},
                      LeftoverCase{"LongerName", [] { AgedFile(".setup.ini.Ab12Cd.x", 5min); },
                                   ".setup.ini.Ab12Cd.x", false},
                      LeftoverCase{"OtherFile", [] { AgedFile(".other.ini.Ab12Cd", 5min); },
                                   ".other.ini.Ab12Cd", false},
                      LeftoverCase{"LinkToAFile",
                                   [] {
                                       fs::create_symlink("target", ".setup.ini.Lnk123");
                                       const timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
                                       ::utimensat(AT_FDCWD, ".setup.ini.Lnk123", times,
                                                   AT_SYMLINK_NOFOLLOW);
                                   },
                                   ".setup.ini.Lnk123", false},
                      LeftoverCase{"Folder",
                                   [] {
                                       fs::create_directory(".setup.ini.Dir123");
                                       fs::last_write_time(".setup.ini.Dir123",
                                                           fs::file_time_type::clock::now() - 5min);
                                   },
                                   ".setup.ini.Dir123", false},
                      LeftoverCase{"AnotherUsersFile",
                                   [] {
                                       AgedFile(".setup.ini.Usr123", 5min);
                                       // Only root can give a file away; as another user it is not
                                       // ours anyway.
                                       if (::geteuid() == 0) {
                                           ASSERT_EQ(::chown(".setup.ini.Usr123", 65534, 65534), 0);
                                       }
                                   },
                                   ".setup.ini.Usr123", ::geteuid() != 0}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
