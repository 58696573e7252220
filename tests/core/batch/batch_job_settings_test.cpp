#include "batch/batch_job_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_settings.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/work_dir_test.h"

namespace fs = std::filesystem;

namespace {

class BatchJobFileTest : public WorkDirTest {
protected:
    // The batch files only ever tell, they never ask.
    void TearDown() override {
        for (const RecordingMessageBox::Box& box : m_messages.boxes())
            EXPECT_EQ(box.buttons, MessageButtons::Ok) << box.text;
    }
    std::string jobPath() const { return (m_dir.stateDir() / "up.tmp").string(); }
};

TEST_F(BatchJobFileTest, DefaultsGiveTheTenLinesAndParseBack) {
    LoadBatchSettings(ProfileFile::SetupIni());
    const BatchJobFileWrite written =
        WriteBatchJobFile(m_messages, ProfileFile::SetupIni(), BatchJobFilePath());
    EXPECT_TRUE(written.written);
    EXPECT_EQ(written.UpgradeMode, 0);
    EXPECT_EQ(BatchJobFilePath(), jobPath());
    EXPECT_EQ(
        ScopedWorkDir::readFile(jobPath()),
        "[Init]\r\nStartIP=192.168.1.1\r\nEndIP=192.168.1.1\r\n[operate]\r\nGetVer=0\r\n"
        "PingPacket=3\r\nPingTimeOut=3\r\nIsUpGrade=1\r\nMaxDownLoadNum=5\r\nWaitTime=30\r\n");
    EXPECT_TRUE(m_messages.texts().empty());

    const std::optional<BatchJobSettings> parsed =
        ParseBatchJobFile(m_log.file(), BatchJobFilePath());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->StartIP, 0xC0A80101u);
    EXPECT_EQ(parsed->EndIP, 0xC0A80101u);
    EXPECT_EQ(parsed->GetVer, 0);
    EXPECT_EQ(parsed->PingPacket, 3);
    EXPECT_EQ(parsed->PingTimeOut, 3);
    EXPECT_EQ(parsed->IsUpGrade, 1);
    EXPECT_EQ(parsed->MaxDownLoadNum, 5);
    EXPECT_EQ(parsed->WaitTime, 30);
    EXPECT_EQ(m_log.text(), "");
}

TEST_F(BatchJobFileTest, StoredValuesAndModeAreTakenAsTheyAre) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[Batch Upgrade Setting]\nUpgradeMode=1\nStart IP=10.0.0.1\n"
                             "End IP=10.0.0.9\nPing Count=05\nGet Version=0\nPing TimeOut=2\n"
                             "IsUpgrade=1\nMaxDownloadNum=10\nWaitTime=120\n");
    EXPECT_EQ(
        WriteBatchJobFile(m_messages, ProfileFile::SetupIni(), BatchJobFilePath()).UpgradeMode, 1);
    EXPECT_EQ(ScopedWorkDir::readFile(jobPath()),
              "[Init]\r\nStartIP=10.0.0.1\r\nEndIP=10.0.0.9\r\n[operate]\r\nGetVer=0\r\n"
              "PingPacket=5\r\nPingTimeOut=2\r\nIsUpGrade=1\r\nMaxDownLoadNum=10\r\n"
              "WaitTime=120\r\n");
}

TEST_F(BatchJobFileTest, MissingSectionWritesErrorAndMinusOneAndFailsTheParse) {
    EXPECT_EQ(
        WriteBatchJobFile(m_messages, ProfileFile::SetupIni(), BatchJobFilePath()).UpgradeMode, 0);
    EXPECT_EQ(ScopedWorkDir::readFile(jobPath()),
              "[Init]\r\nStartIP=error\r\nEndIP=error\r\n[operate]\r\nGetVer=-1\r\n"
              "PingPacket=-1\r\nPingTimeOut=-1\r\nIsUpGrade=-1\r\nMaxDownLoadNum=-1\r\n"
              "WaitTime=-1\r\n");
    EXPECT_FALSE(ParseBatchJobFile(m_log.file(), BatchJobFilePath()));
    EXPECT_EQ(m_log.text(), "\n Error: Configurationg file: StartIP=");
}

TEST_F(BatchJobFileTest, UncreatableFileIsReportedAndOldOneIsParsed) {
    LoadBatchSettings(ProfileFile::SetupIni());
    fs::remove_all(m_dir.stateDir());
    EXPECT_FALSE(
        WriteBatchJobFile(m_messages, ProfileFile::SetupIni(), BatchJobFilePath()).written);
    EXPECT_EQ(m_messages.texts(), std::vector<std::string>{"Create File up.tmp error."});
    EXPECT_EQ(m_messages.boxes().at(0).caption, std::nullopt);

    EXPECT_FALSE(ParseBatchJobFile(m_log.file(), BatchJobFilePath()));
    EXPECT_EQ(m_log.text(), "Error: Opening configuration file(" + jobPath() + ").\n");
    EXPECT_EQ(BatchJobParseFailureText(BatchJobFilePath()),
              "\nError: Parsing Configuration file(" + jobPath() + ") \n");
}

struct ParseCase {
    std::string name;
    std::string file;
    bool ok;
    BatchJobSettings expected;  // checked when ok
    std::string log;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchJobParseTest : public BatchJobFileTest,
                          public ::testing::WithParamInterface<ParseCase> {};

TEST_P(BatchJobParseTest, Parses) {
    const ParseCase& c = GetParam();
    ScopedWorkDir::writeFile(jobPath(), c.file);
    const std::optional<BatchJobSettings> parsed =
        ParseBatchJobFile(m_log.file(), BatchJobFilePath());
    EXPECT_EQ(m_log.text(), c.log);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(parsed->StartIP, c.expected.StartIP);
    EXPECT_EQ(parsed->EndIP, c.expected.EndIP);
    EXPECT_EQ(parsed->GetVer, c.expected.GetVer);
    EXPECT_EQ(parsed->PingPacket, c.expected.PingPacket);
    EXPECT_EQ(parsed->PingTimeOut, c.expected.PingTimeOut);
    EXPECT_EQ(parsed->IsUpGrade, c.expected.IsUpGrade);
    EXPECT_EQ(parsed->MaxDownLoadNum, c.expected.MaxDownLoadNum);
    EXPECT_EQ(parsed->WaitTime, c.expected.WaitTime);
}

const std::string kRange = "StartIP=10.0.0.1\nEndIP=10.0.0.5\n";
const std::string kBadStart = "\n Error: Configurationg file: StartIP=";
const std::string kBadEnd = "\n Error: Configurationg file: EndIP=";
const std::string kBelow = "\n Error: EndIp must larger than StartIp\n";

BatchJobSettings range(std::uint32_t start, std::uint32_t end) {
    BatchJobSettings s;
    s.StartIP = start;
    s.EndIP = end;
    return s;
}

// kRange's addresses with one field set.
using Field = std::int32_t BatchJobSettings::*;
constexpr Field kWait = &BatchJobSettings::WaitTime;
constexpr Field kPing = &BatchJobSettings::PingPacket;
constexpr Field kGetVer = &BatchJobSettings::GetVer;
BatchJobSettings inRangeWith(Field field, std::int32_t value) {
    BatchJobSettings s = range(0x0A000001u, 0x0A000005u);
    s.*field = value;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchJobParseTest,
    ::testing::Values(
        ParseCase{"Octet256", "StartIP=10.0.0.256\nEndIP=10.0.0.1\n", false, {}, kBadStart},
        ParseCase{"ThreeParts", "StartIP=1.2.3\nEndIP=10.0.0.1\n", false, {}, kBadStart},
        ParseCase{"Negative", "StartIP=-1.0.0.0\nEndIP=10.0.0.1\n", false, {}, kBadStart},
        ParseCase{"HugeOctet", "StartIP=99999999999.0.0.0\nEndIP=10.0.0.1\n", false, {}, kBadStart},
        ParseCase{"BlankBeforeDot", "StartIP=1 .2.3.4\nEndIP=10.0.0.1\n", false, {}, kBadStart},
        ParseCase{"BadEnd", "StartIP=10.0.0.1\nEndIP=10.0.0\n", false, {}, kBadEnd},
        // Fails at once: a later bad end address is never reached.
        ParseCase{"StopsAtFirstBadAddress", "StartIP=x\nEndIP=y\n", false, {}, kBadStart},
        ParseCase{"EqualAddresses", "StartIP=10.0.0.1\nEndIP=10.0.0.1\n", true,
                  range(0x0A000001u, 0x0A000001u), ""},
        ParseCase{"EndOneBelowStart", "StartIP=10.0.0.2\nEndIP=10.0.0.1\n", false, {}, kBelow},
        ParseCase{"UnsignedComparison", "StartIP=1.0.0.0\nEndIP=200.0.0.0\n", true,
                  range(0x01000000u, 0xC8000000u), ""},
        ParseCase{"BlanksSignsAndTrailingText",
                  "StartIP= 1.\t2. +3. 4 tail\nEndIP=255.255.255.255x\n", true,
                  range(0x01020304u, 0xFFFFFFFFu), ""},
        ParseCase{"NoAddressLinesAtAll", "[Init]\nWaitTime=5\n", true,
                  [] {
                      BatchJobSettings s;
                      s.WaitTime = 5;
                      return s;
                  }(),
                  ""},
        ParseCase{"WaitTimeFollowedByWord", kRange + "WaitTime=15 seconds\n", true,
                  inRangeWith(kWait, 15), ""},
        ParseCase{"NoDigitsGiveZero", kRange + "WaitTime=abc\n", true, inRangeWith(kWait, 0), ""},
        ParseCase{"BlankAndSign", kRange + "WaitTime=  -7\n", true, inRangeWith(kWait, -7), ""},
        ParseCase{"BothKeysOnOneLine", kRange + "WaitTime=9 PingPacket=4\n", true,
                  inRangeWith(kPing, 4), ""},
        ParseCase{"LastLineWins", kRange + "PingPacket=1\nPingPacket=2\n", true,
                  inRangeWith(kPing, 2), ""},
        ParseCase{"KeyAnywhereInLine", kRange + "  x PingPacket=6\n", true, inRangeWith(kPing, 6),
                  ""},
        ParseCase{"CaseSensitive", kRange + "pingpacket=6\nPINGPACKET=7\n", true,
                  inRangeWith(kPing, 0), ""},
        ParseCase{"CrLf", "[Init]\r\nStartIP=10.0.0.1\r\nEndIP=10.0.0.5\r\nPingPacket=3\r\n", true,
                  inRangeWith(kPing, 3), ""},
        // The 99th character ends a read: the key of a longer line continues in the next read.
        ParseCase{"LongLineKeyInNextRead", kRange + std::string(99, '#') + "GetVer=5\n", true,
                  inRangeWith(kGetVer, 5), ""},
        ParseCase{"KeySplitAcrossReads", kRange + std::string(95, '#') + "WaitTime=12\n", true,
                  inRangeWith(kWait, 0), ""},
        ParseCase{"KeyJustInsideFirstRead", kRange + std::string(89, '#') + "WaitTime=12\n", true,
                  inRangeWith(kWait, 1), ""},
        ParseCase{"EmptyFile", "", true, {}, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
