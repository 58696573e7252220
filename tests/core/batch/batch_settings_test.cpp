#include "batch/batch_settings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace {

constexpr char kDefaultSection[] =
    "[Batch Upgrade Setting]\nUpgradeMode=0\nStart IP=192.168.1.1\nEnd IP=192.168.1.1\n"
    "Ping Count=3\nGet Version=0\nPing TimeOut=3\nIsUpgrade=1\nMaxDownloadNum=5\nWaitTime=30\n";

constexpr std::uint32_t k192_168_1_1 = 0xC0A80101u;

void expectDefaults(const BatchSettings& values) {
    EXPECT_EQ(values.startIp, k192_168_1_1);
    EXPECT_EQ(values.endIp, k192_168_1_1);
    EXPECT_EQ(values.pingCount, 3);
    EXPECT_EQ(values.pingTimeOut, 3);
    EXPECT_EQ(values.maxDownloadNum, 5);
    EXPECT_EQ(values.waitTime, 30);
}

TEST(BatchSettingsTest, FirstStartWritesNineDefaultsInOrderAndLaterStartsChangeNothing) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini", "");
    expectDefaults(LoadBatchSettings(ProfileFile::SetupIni()));
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), kDefaultSection);

    expectDefaults(LoadBatchSettings(ProfileFile::SetupIni()));
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), kDefaultSection);
}

bool AreDefaults(const BatchSettings& values) {
    return values.startIp == k192_168_1_1 && values.endIp == k192_168_1_1 &&
           values.pingCount == 3 && values.pingTimeOut == 3 && values.maxDownloadNum == 5 &&
           values.waitTime == 30;
}

// Two windows started together in an empty folder: the second, started while the first
// writes the defaults, found "Ping Count" and read the keys after it missing (-1), or lost
// keys; the defaults are never written again once "Ping Count" is there.
TEST(BatchSettingsTest, ASecondStartDuringTheFirstStartsDefaultsReadsThemWhole) {
    ScopedWorkDir dir;
    constexpr int kTries = 5;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        ::unlink("setup.ini");
        const pid_t first = ::fork();
        ASSERT_GE(first, 0);
        if (first == 0) std::_Exit(AreDefaults(LoadBatchSettings(ProfileFile::SetupIni())) ? 0 : 1);
        const pid_t second = ::fork();
        ASSERT_GE(second, 0);
        if (second == 0) {
            // Starts as soon as the first has written "Ping Count" (the file is replaced whole
            // on every write, so an unlocked look is safe).
            while (ScopedWorkDir::readFile("setup.ini").find("Ping Count=") == std::string::npos)
                ::usleep(100);
            std::_Exit(AreDefaults(LoadBatchSettings(ProfileFile::SetupIni())) ? 0 : 1);
        }
        for (const pid_t child : {first, second}) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << (child == first ? "first" : "second") << " start, try " << attempt;
        }
        EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), kDefaultSection) << "try " << attempt;
    }
}

TEST(BatchSettingsTest, SectionWithoutPingCountIsOverwrittenWithDefaults) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\nbroadcast=1\n\n"
                             "[Batch Upgrade Setting]\nStart IP=10.0.0.1\nWaitTime=99\n");
    expectDefaults(LoadBatchSettings(ProfileFile::SetupIni()));
    const ProfileFile ini = ProfileFile::SetupIni();
    EXPECT_EQ(ini.readString(kBatchSection, kBatchStartIpKey, "", 32), "192.168.1.1");
    EXPECT_EQ(ini.readInt(kBatchSection, kBatchWaitTimeKey, 0), 30);
    EXPECT_EQ(ini.readInt(kBatchSection, kBatchIsUpgradeKey, 0), 1);
    EXPECT_EQ(ini.readInt("Scan Setting", "broadcast", 0), 1);
}

TEST(BatchSettingsTest, MissingFileStillGivesDefaults) {
    ScopedWorkDir dir;
    expectDefaults(LoadBatchSettings(ProfileFile::SetupIni()));
}

struct LoadCase {
    std::string name;
    std::string section;
    BatchSettings expected;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchSettingsLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(BatchSettingsLoadTest, ReadsStoredValues) {
    ScopedWorkDir dir;
    const std::string text = "[Batch Upgrade Setting]\n" + GetParam().section;
    ScopedWorkDir::writeFile("setup.ini", text);
    const BatchSettings values = LoadBatchSettings(ProfileFile::SetupIni());
    const BatchSettings& expected = GetParam().expected;
    EXPECT_EQ(values.startIp, expected.startIp);
    EXPECT_EQ(values.endIp, expected.endIp);
    EXPECT_EQ(values.pingCount, expected.pingCount);
    EXPECT_EQ(values.pingTimeOut, expected.pingTimeOut);
    EXPECT_EQ(values.maxDownloadNum, expected.maxDownloadNum);
    EXPECT_EQ(values.waitTime, expected.waitTime);
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), text) << "a present section is not written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchSettingsLoadTest,
    ::testing::Values(
        LoadCase{"Stored",
                 "UpgradeMode=1\nStart IP=10.0.0.1\nEnd IP=10.0.0.200\nPing Count=5\n"
                 "Get Version=0\nPing TimeOut=2\nIsUpgrade=1\nMaxDownloadNum=10\nWaitTime=120\n",
                 {0x0A000001u, 0x0A0000C8u, 5, 2, 10, 120}},
        LoadCase{"LeadingZeroCount",
                 "Ping Count=03\nStart IP=1.2.3.4\nEnd IP=1.2.3.4\n",
                 {0x01020304u, 0x01020304u, 3, -1, -1, -1}},
        LoadCase{"OnlyPingCount", "Ping Count=1\n", {0xFFFFFFFFu, 0xFFFFFFFFu, 1, -1, -1, -1}},
        LoadCase{"CutTo16Bits",
                 "Ping Count=65537\nWaitTime=70000\nMaxDownloadNum=-70000\n",
                 {0xFFFFFFFFu, 0xFFFFFFFFu, 1, -1, -4464, 4464}},
        LoadCase{"BadAddress",
                 "Ping Count=2\nStart IP=error\nEnd IP=1.2.3.4.5\n",
                 {0xFFFFFFFFu, 0xFFFFFFFFu, 2, -1, -1, -1}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
