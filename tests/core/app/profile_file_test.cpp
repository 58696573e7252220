#include "app/profile_file.h"

#include "app/profile_file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_exit.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct ReadCase {
    const char* name;
    const char* file;  // nullptr: no file at all
    const char* section;
    const char* key;
    const char* defaultValue;
    std::size_t capacity;
    const char* expected;
};

class ReadStringTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadStringTest, ReadsValueOrDefault) {
    ScopedWorkDir dir;
    const ReadCase& c = GetParam();
    if (c.file) ScopedWorkDir::writeFile("setup.ini", c.file);
    EXPECT_EQ(ProfileFile::SetupIni().readString(c.section, c.key, c.defaultValue, c.capacity),
              c.expected);
    // A section read once gives every key as a read of that key alone would.
    EXPECT_EQ(ProfileFile::SetupIni().readSection(c.section).readString(c.key, c.defaultValue,
                                                                        c.capacity),
              c.expected);
}

const std::string k40 = std::string(40, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStringTest,
    ::testing::Values(
        ReadCase{"MissingFile", nullptr, "Scan Setting", "StartIP", "error", 32, "error"},
        ReadCase{"MissingSection", "[Other]\nStartIP=1.2.3.4\n", "Scan Setting", "StartIP", "error",
                 32, "error"},
        ReadCase{"MissingKey", "[Scan Setting]\nEndIP=1.2.3.4\n", "Scan Setting", "StartIP",
                 "192.168.1.1", 32, "192.168.1.1"},
        ReadCase{"Found", "[Scan Setting]\nStartIP=10.0.0.1\n", "Scan Setting", "StartIP", "error",
                 32, "10.0.0.1"},
        ReadCase{"CrLf", "[Scan Setting]\r\nStartIP=10.0.0.1\r\nEndIP=10.0.0.9\r\n", "Scan Setting",
                 "StartIP", "error", 32, "10.0.0.1"},
        ReadCase{"NoFinalNewline", "[A]\nk=v", "A", "k", "error", 32, "v"},
        ReadCase{"SectionCaseInsensitive", "[scan setting]\nStartIP=1.1.1.1\n", "SCAN Setting",
                 "startip", "error", 32, "1.1.1.1"},
        ReadCase{"KeyInOtherSectionNotSeen", "[A]\nk=1\n[B]\nx=2\n", "B", "k", "d", 32, "d"},
        ReadCase{"FirstSectionWins", "[A]\nk=1\n[A]\nk=2\n", "A", "k", "d", 32, "1"},
        ReadCase{"BlanksAroundName", "  [ A ]  \n  k  =v w\n", "A", "k", "d", 32, "v w"},
        ReadCase{"ValueWithEquals", "[A]\nk=a=b=c\n", "A", "k", "d", 32, "a=b=c"},
        ReadCase{"EmptyValue", "[A]\nk=\n", "A", "k", "d", 32, ""},
        ReadCase{"CommentIgnored", "[A]\n;k=1\nk=2\n", "A", "k", "d", 32, "2"},
        ReadCase{"KeyBeforeAnySection", "k=1\n[A]\n", "A", "k", "d", 32, "d"},
        ReadCase{"CutToCapacity", "[A]\nk=0123456789\n", "A", "k", "d", 5, "0123"},
        ReadCase{"DefaultCutToCapacity", "[A]\n", "A", "k", "abcdefgh", 4, "abc"},
        ReadCase{"CapacityOne", "[A]\nk=abc\n", "A", "k", "d", 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileFileTest, ReadCutsLongValueTo31Characters) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini", "[A]\nk=" + k40 + "\n");
    EXPECT_EQ(ProfileFile::SetupIni().readString("A", "k", "error", 32), std::string(31, 'x'));
    EXPECT_EQ(ProfileFile::SetupIni().readString("A", "k", "error", 64), k40);
}

struct IntCase {
    const char* name;
    const char* value;  // nullptr: key missing
    int defaultValue;
    int expected;
};

class ReadIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(ReadIntTest, ParsesLeadingDecimal) {
    ScopedWorkDir dir;
    const IntCase& c = GetParam();
    std::string file = "[Batch Upgrade Setting]\n";
    if (c.value) file += std::string("WaitTime=") + c.value + "\n";
    ScopedWorkDir::writeFile("setup.ini", file);
    EXPECT_EQ(ProfileFile::SetupIni().readInt("Batch Upgrade Setting", "WaitTime", c.defaultValue),
              c.expected);
    EXPECT_EQ(ProfileFile::SetupIni()
                  .readSection("batch upgrade setting")
                  .readInt("WaitTime", c.defaultValue),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIntTest,
    ::testing::Values(IntCase{"MissingKey", nullptr, -1, -1},
                      IntCase{"MissingKeyOtherDefault", nullptr, -2, -2},
                      IntCase{"EmptyValue", "", -2, -2}, IntCase{"Plain", "42", -1, 42},
                      IntCase{"Negative", "-7", -1, -7}, IntCase{"PlusSign", "+7", -1, 7},
                      IntCase{"LeadingBlank", " 15", -1, 15},
                      IntCase{"TrailingLetters", "12abc", -1, 12}, IntCase{"Letters", "abc", -1, 0},
                      IntCase{"SignOnly", "-", -1, 0},
                      IntCase{"Int32Max", "2147483647", -1, 2147483647},
                      IntCase{"Wraps32Bits", "4294967295", 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileFileTest, SectionReadKeepsTheFirstOfRepeatedKeys) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini", "[A]\nk=1\nK=2\n other = x \n[B]\nk=3\n[a]\nk=4\n");
    const ProfileSection section = ProfileFile::SetupIni().readSection("a");
    EXPECT_EQ(section.value("k"), "1");
    EXPECT_EQ(section.value("OTHER"), " x ");
    EXPECT_EQ(section.value("missing"), std::nullopt);
    EXPECT_EQ(ProfileFile::SetupIni().readSection("C").value("k"), std::nullopt);
}

TEST(ProfileFileTest, ReadIntMissingFileGivesDefault) {
    ScopedWorkDir dir;
    EXPECT_EQ(ProfileFile::SetupIni().readInt("A", "k", -2), -2);
}

TEST(ProfileFileTest, WriteCreatesFileSectionAndKey) {
    ScopedWorkDir dir;
    ProfileFile ini = ProfileFile::SetupIni();
    ASSERT_TRUE(ini.writeString("Scan Setting", "StartIP", "10.0.0.1"));
    ASSERT_TRUE(ini.writeString("Scan Setting", "EndIP", "10.0.0.9"));
    ASSERT_TRUE(ini.writeString("ProductType", "Count", "0"));
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"),
              "[Scan Setting]\nStartIP=10.0.0.1\nEndIP=10.0.0.9\n\n[ProductType]\nCount=0\n");
}

TEST(ProfileFileTest, WriteReplacesValueInPlaceAndKeepsOtherLines) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini",
                             "; note\r\n[A]\r\nx=1\r\nK=old\r\ny=2\r\n\r\n[B]\r\nK=b\r\n");
    ASSERT_TRUE(ProfileFile::SetupIni().writeString("a", "k", "new"));
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), "; note\n[A]\nx=1\nk=new\ny=2\n\n[B]\nK=b\n");
}

TEST(ProfileFileTest, NewKeyGoesAtEndOfItsSection) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini", "[A]\nx=1\n\n[B]\ny=2\n");
    ASSERT_TRUE(ProfileFile::SetupIni().writeString("A", "z", "3"));
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), "[A]\nx=1\nz=3\n\n[B]\ny=2\n");
}

TEST(ProfileFileTest, ValuesRoundTripUnchanged) {
    ScopedWorkDir dir;
    ProfileFile ini = ProfileFile::SetupIni();
    const std::vector<std::string> values = {"",    "a=b",    "  two  blanks  ", "x;y",
                                             "[z]", "\t tab", "ünïcode bytes",   k40};
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_TRUE(ini.writeString("S", "key" + std::to_string(i), values[i]));
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(ini.readString("S", "key" + std::to_string(i), "missing", 256), values[i]) << i;
}

TEST(ProfileFileTest, SectionNamesWithBracketsAndBlanksRoundTrip) {
    ScopedWorkDir dir;
    ProfileFile ini = ProfileFile::SetupIni();
    ASSERT_TRUE(ini.writeString("Batch Upgrade Setting", "Start IP", "1.2.3.4"));
    ASSERT_TRUE(ini.writeString("Type]A", "P_Type", "Type]A"));
    EXPECT_EQ(ini.readString("batch upgrade setting", "start ip", "error", 32), "1.2.3.4");
    EXPECT_EQ(ini.readString("Type]A", "P_Type", "error", 32), "Type]A");
    EXPECT_EQ(ini.readString("Type", "P_Type", "error", 32), "error");
}

TEST(ProfileFileTest, RefusesTextThatWouldNotReadBackAsWritten) {
    ScopedWorkDir dir;
    ProfileFile ini = ProfileFile::SetupIni();
    ASSERT_TRUE(ini.writeString("A", "k", "safe"));
    const std::string before = ScopedWorkDir::readFile("setup.ini");
    EXPECT_FALSE(ini.writeString("A", "k", "x\n[Evil]\nk=1"));
    EXPECT_FALSE(ini.writeString("A", "k", "x\ry"));
    EXPECT_FALSE(ini.writeString("A", "k", std::string("x\0y", 3)));
    EXPECT_FALSE(ini.writeString("A\n[B", "k", "v"));
    EXPECT_FALSE(ini.writeString("A", "k=j", "v"));
    EXPECT_FALSE(ini.writeString("A", "[k", "v"));
    EXPECT_FALSE(ini.writeString("A", ";k", "v"));
    EXPECT_FALSE(ini.writeString("A", "  ", "v"));
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), before);
}

TEST(ProfileFileTest, RemoveSectionTakesAllItsKeysAndOnlyThose) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini",
                             "[A]\na=1\n\n[ProductType]\nCount=2\nkey0=X\n\n[B]\nb=2\n");
    ProfileFile ini = ProfileFile::SetupIni();
    ASSERT_TRUE(ini.removeSection("producttype"));
    EXPECT_EQ(ini.readString("ProductType", "Count", "error", 32), "error");
    EXPECT_EQ(ini.readString("ProductType", "key0", "error", 32), "error");
    EXPECT_EQ(ini.readString("A", "a", "error", 32), "1");
    EXPECT_EQ(ini.readString("B", "b", "error", 32), "2");
    // Written anew after removal, as the settings dialogs do.
    ASSERT_TRUE(ini.writeString("ProductType", "Count", "0"));
    EXPECT_EQ(ini.readString("ProductType", "Count", "error", 32), "0");
    EXPECT_EQ(ini.readString("ProductType", "key0", "error", 32), "error");
}

TEST(ProfileFileTest, RemoveSectionRemovesDuplicatesToo) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini", "[A]\nk=1\n[B]\nb=1\n[a]\nk=2\n");
    ProfileFile ini = ProfileFile::SetupIni();
    ASSERT_TRUE(ini.removeSection("A"));
    EXPECT_EQ(ini.readString("A", "k", "gone", 32), "gone");
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), "[B]\nb=1\n");
}

TEST(ProfileFileTest, RemoveKeyLeavesTheRest) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini", "[A]\nk=1\nj=2\n[B]\nk=3\n");
    ProfileFile ini = ProfileFile::SetupIni();
    ASSERT_TRUE(ini.removeKey("a", "K"));
    EXPECT_EQ(ini.readString("A", "k", "gone", 32), "gone");
    EXPECT_EQ(ini.readString("A", "j", "gone", 32), "2");
    EXPECT_EQ(ini.readString("B", "k", "gone", 32), "3");
}

TEST(ProfileFileTest, WriteLeavesMode0600AndNoTemporaryFiles) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini", "[A]\nk=1\n");
    ::chmod("setup.ini", 0644);
    ProfileFile ini = ProfileFile::SetupIni();
    ASSERT_TRUE(ini.writeString("A", "k", "2"));
    ASSERT_TRUE(ini.removeKey("A", "k"));
    ASSERT_TRUE(ini.removeSection("A"));
    struct stat st {};
    ASSERT_EQ(::stat("setup.ini", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.root()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The lock file stays: removing it would let two writers lock two different files.
    EXPECT_EQ(names, (std::vector<std::string>{"setup.ini", "setup.ini.lock"}));
    ASSERT_EQ(::stat("setup.ini.lock", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ProfileFileTest, KilledWriterLeavesOldOrNewFileNeverAMix) {
    ScopedWorkDir dir;
    constexpr std::size_t kSize = 200000;
    ProfileFile ini = ProfileFile::SetupIni();
    ASSERT_TRUE(ini.writeString("A", "k", std::string(kSize, 'a')));
    for (int delayMs : {1, 3, 7, 15, 30}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                ProfileFile::SetupIni().writeString("A", "k", std::string(kSize, "ab"[i % 2]));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string value = ini.readString("A", "k", "missing", kSize + 1);
        ASSERT_EQ(value.size(), kSize) << "after " << delayMs << " ms";
        EXPECT_TRUE(value == std::string(kSize, 'a') || value == std::string(kSize, 'b'));
        EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), "[A]\nk=" + value + "\n");
    }
}

TEST(ProfileFileTest, UnwritableLocationGivesDefaultsAndFalse) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("plainfile", "x");
    // A path below a regular file cannot be created, not even by root.
    ProfileFile ini((dir.root() / "plainfile" / "setup.ini").string());
    EXPECT_FALSE(ini.writeString("A", "k", "v"));
    EXPECT_FALSE(ini.removeSection("A"));
    EXPECT_FALSE(ini.removeKey("A", "k"));
    EXPECT_EQ(ini.readString("A", "k", "error", 32), "error");
    EXPECT_EQ(ini.readInt("A", "k", -1), -1);
    ProfileFile missingDir((dir.root() / "no" / "such" / "setup.ini").string());
    EXPECT_FALSE(missingDir.writeString("A", "k", "v"));
    EXPECT_FALSE(fs::exists(dir.root() / "no"));
}

// Run as an ordinary user: root reads and writes any file.
void CheckUnreadableOrReadOnlyFileIsNotReplaced() {
    ScopedWorkDir::writeFile("setup.ini", "[A]\nk=1\n");
    ::chmod("setup.ini", 0400);
    ProfileFile ini = ProfileFile::SetupIni();
    EXPECT_FALSE(ini.writeString("A", "k", "2"));
    EXPECT_EQ(ini.readString("A", "k", "error", 32), "1");
    ::chmod("setup.ini", 0200);
    EXPECT_FALSE(ini.writeString("A", "k", "2"));
    EXPECT_EQ(ini.readString("A", "k", "error", 32), "error");
    ::chmod("setup.ini", 0600);
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), "[A]\nk=1\n");
}

TEST(ProfileFileTest, UnreadableOrReadOnlyFileIsNotReplaced) {
    ScopedWorkDir dir;
    if (::geteuid() != 0) {
        CheckUnreadableOrReadOnlyFileIsNotReplaced();
        return;
    }
    // As root (CI) the checks run in a child that has become the unprivileged "nobody".
    constexpr uid_t kNobody = 65534;
    ::chmod(dir.root().c_str(), 0777);
    EXPECT_EXIT(
        {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) std::_Exit(2);
            CheckUnreadableOrReadOnlyFileIsNotReplaced();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProfileFileTest, DirectoryInPlaceOfFileGivesDefaultsAndFalse) {
    ScopedWorkDir dir;
    fs::create_directory("setup.ini");
    ProfileFile ini = ProfileFile::SetupIni();
    EXPECT_FALSE(ini.writeString("A", "k", "v"));
    EXPECT_EQ(ini.readString("A", "k", "error", 32), "error");
    EXPECT_TRUE(fs::is_directory("setup.ini"));
}

TEST(ProfileFileTest, SetupIniFollowsTheCurrentDirectory) {
    ScopedWorkDir dir;
    ProfileFile ini = ProfileFile::SetupIni();
    fs::create_directory("one");
    fs::create_directory("two");
    fs::current_path("one");
    ASSERT_TRUE(ini.writeString("A", "k", "1"));
    fs::current_path("../two");
    EXPECT_EQ(ini.readString("A", "k", "error", 32), "error");
    ASSERT_TRUE(ini.writeString("A", "k", "2"));
    EXPECT_EQ(ScopedWorkDir::readFile(dir.root() / "one" / "setup.ini"), "[A]\nk=1\n");
    EXPECT_EQ(ScopedWorkDir::readFile(dir.root() / "two" / "setup.ini"), "[A]\nk=2\n");
}

TEST(ProfileFileTest, TwoThreadsWritingLoseNoKey) {
    ScopedWorkDir dir;
    constexpr int kPerThread = 60;
    auto keyOf = [](int i) { return std::string("k").append(std::to_string(i)); };
    auto writer = [keyOf](const std::string& section) {
        ProfileFile ini = ProfileFile::SetupIni();
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_TRUE(ini.writeString(section, keyOf(i), std::to_string(i)));
    };
    std::thread first(writer, "First");
    std::thread second(writer, "Second");
    first.join();
    second.join();
    ProfileFile ini = ProfileFile::SetupIni();
    for (int i = 0; i < kPerThread; ++i) {
        EXPECT_EQ(ini.readInt("First", keyOf(i), -1), i);
        EXPECT_EQ(ini.readInt("Second", keyOf(i), -1), i);
    }
}

// Runs body in a child process; its exit code is 0 when body returned true.
pid_t Spawn(const std::function<bool()>& body) {
    pid_t child = ::fork();
    if (child == 0) std::_Exit(body() ? 0 : 1);
    return child;
}

int ExitCodeOf(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(ProfileFileTest, TwoProcessesWritingLoseNoKey) {
    ScopedWorkDir dir;
    constexpr int kPerProcess = 300;
    auto keyOf = [](int i) { return std::string("k").append(std::to_string(i)); };
    auto writer = [keyOf](const std::string& section) {
        return [section, keyOf] {
            ProfileFile ini = ProfileFile::SetupIni();
            bool ok = true;
            for (int i = 0; i < kPerProcess; ++i)
                ok = ini.writeString(section, keyOf(i), std::to_string(i)) && ok;
            return ok;
        };
    };
    const pid_t first = Spawn(writer("First"));
    const pid_t second = Spawn(writer("Second"));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(ExitCodeOf(first), 0);
    EXPECT_EQ(ExitCodeOf(second), 0);
    ProfileFile ini = ProfileFile::SetupIni();
    int kept = 0;
    for (int i = 0; i < kPerProcess; ++i)
        kept +=
            (ini.readInt("First", keyOf(i), -1) == i) + (ini.readInt("Second", keyOf(i), -1) == i);
    EXPECT_EQ(kept, 2 * kPerProcess);
}

TEST(ProfileFileTest, ScopedLockKeepsASaveOfSeveralKeysWhole) {
    ScopedWorkDir dir;
    constexpr int kSaves = 60;
    // Each save removes the section and writes both keys with one number; a reader that
    // holds the lock sees both keys of one save or no section, never a half.
    const pid_t writer = Spawn([] {
        ProfileFile ini = ProfileFile::SetupIni();
        bool ok = true;
        for (int i = 0; i < kSaves; ++i) {
            ProfileFileLock lock(ini);
            ok = ini.removeSection("S") && ok;
            ok = ini.writeString("S", "a", std::to_string(i)) && ok;
            ok = ini.writeString("S", "b", std::to_string(i)) && ok;
        }
        return ok;
    });
    // The reader follows the writer to its last save, so that it looks during every one.
    const pid_t reader = Spawn([] {
        ProfileFile ini = ProfileFile::SetupIni();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            {
                ProfileFileLock lock(ini);
                const int a = ini.readInt("S", "a", -1);
                if (a != ini.readInt("S", "b", -1)) return false;
                if (a == kSaves - 1) return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    });
    ASSERT_GT(writer, 0);
    ASSERT_GT(reader, 0);
    EXPECT_EQ(ExitCodeOf(writer), 0);
    EXPECT_EQ(ExitCodeOf(reader), 0) << "the reader saw half of a save";
    EXPECT_EQ(ProfileFile::SetupIni().readInt("S", "b", -1), kSaves - 1);
}

TEST(ProfileFileTest, ScopedLockIsTakenAgainByItsThreadUnderAnyPathSpelling) {
    ScopedWorkDir dir;
    ProfileFileLock outer(ProfileFile::SetupIni());
    ProfileFileLock inner((dir.root() / "setup.ini").string());
    EXPECT_TRUE(ProfileFile((dir.root() / "." / "setup.ini").string()).writeString("A", "k", "1"));
    EXPECT_EQ(ProfileFile::SetupIni().readInt("A", "k", -1), 1);
}

TEST(ProfileFileTest, LockFileLinkIsNotFollowed) {
    ScopedWorkDir dir;
    fs::create_symlink(dir.root() / "elsewhere", "setup.ini.lock");
    EXPECT_TRUE(ProfileFile::SetupIni().writeString("A", "k", "1"));
    EXPECT_FALSE(fs::exists(dir.root() / "elsewhere"));
}

struct SpecialFileCase {
    const char* name;
    std::function<void()> make;  // puts the special file at ./setup.ini
};

class SpecialFileTest : public ::testing::TestWithParam<SpecialFileCase> {};

// A FIFO blocked the reader for good; a link to /dev/zero read until memory ran out.
TEST_P(SpecialFileTest, ReadsAsEmptyAtOnceAndAWriteMakesARegularFile) {
    ScopedWorkDir dir;
    GetParam().make();
    const pid_t reader = Spawn([] {
        ProfileFile ini = ProfileFile::SetupIni();
        return ini.readString("A", "k", "default", 32) == "default" &&
               ini.readInt("A", "k", -7) == -7;
    });
    ASSERT_GT(reader, 0);
    // ASSERT: with the reader stuck, the write below would block on the same file.
    ASSERT_EQ(ExitCodeWithin(reader, std::chrono::seconds(3)), 0);

    ProfileFile ini = ProfileFile::SetupIni();
    ASSERT_TRUE(ini.writeString("A", "k", "v"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("setup.ini")));
    EXPECT_EQ(ini.readString("A", "k", "default", 32), "v");
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), "[A]\nk=v\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialFileTest,
    ::testing::Values(SpecialFileCase{"Fifo", [] { ASSERT_EQ(::mkfifo("setup.ini", 0600), 0); }},
                      SpecialFileCase{"LinkToDevZero",
                                      [] { fs::create_symlink("/dev/zero", "setup.ini"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileFileTest, FileBeyond16MiBIsNeitherReadNorReplaced) {
    ScopedWorkDir dir;
    const std::string head = "[A]\nk=1\n";
    {
        std::string big = head + std::string((16u << 20) - head.size(), ';');
        ScopedWorkDir::writeFile("setup.ini", big);
        EXPECT_EQ(ProfileFile::SetupIni().readInt("A", "k", -1), 1) << "16 MiB is still read";
    }
    {
        std::ofstream out("setup.ini", std::ios::binary | std::ios::app);
        out << ';';
    }
    ProfileFile ini = ProfileFile::SetupIni();
    EXPECT_EQ(ini.readInt("A", "k", -1), -1);
    EXPECT_FALSE(ini.writeString("A", "k", "2"));
    EXPECT_EQ(fs::file_size("setup.ini"), (16u << 20) + 1);
}

}  // namespace
