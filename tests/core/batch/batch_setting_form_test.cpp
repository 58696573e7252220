#include "batch/batch_setting_form.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"
#include "support/test_case_name.h"

namespace {

constexpr char kSaved[] =
    "[Batch Upgrade Setting]\nUpgradeMode=0\nStart IP=10.1.1.1\nEnd IP=10.1.1.9\n"
    "Ping Count=2\nGet Version=0\nPing TimeOut=4\nIsUpgrade=1\nMaxDownloadNum=7\n"
    "WaitTime=45\n";

BatchSettingForm::Input Valid() {
    BatchSettingForm::Input input;
    input.choice = BatchSettingForm::kSpecifiedRange;
    input.start = Octets{127, 8, 0, 1};
    input.end = Octets{127, 8, 0, 20};
    input.pingCount = "3";
    input.timeout = "3";
    input.maxDownloadNum = "5";
    input.downloadInterval = "30";
    return input;
}

struct CheckCase {
    const char* name;
    std::string pingCount;
    std::string maxDownloadNum;
    std::string downloadInterval;
    std::string timeout;
    const char* refusal;  // nullptr: accepted
};

class BatchSettingCheckTest : public ::testing::TestWithParam<CheckCase> {
protected:
    ScopedWorkDir m_dir;
};

TEST_P(BatchSettingCheckTest, FirstFailureInOrderAndNothingWritten) {
    const CheckCase& c = GetParam();
    ScopedWorkDir::writeFile("setup.ini", kSaved);
    BatchSettingForm::Input input = Valid();
    input.pingCount = c.pingCount;
    input.maxDownloadNum = c.maxDownloadNum;
    input.downloadInterval = c.downloadInterval;
    input.timeout = c.timeout;
    EXPECT_EQ(BatchSettingForm::check(input),
              c.refusal ? std::optional<std::string>(c.refusal) : std::nullopt);

    ProfileFile file = ProfileFile::SetupIni();
    const BatchSettingForm::Outcome outcome = BatchSettingForm::confirm(input, file);
    if (c.refusal) {
        EXPECT_EQ(outcome.refusal, std::string(c.refusal));
        EXPECT_FALSE(outcome.written);
        EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), kSaved);
    } else {
        EXPECT_EQ(outcome.refusal, std::nullopt);
        EXPECT_TRUE(outcome.written);
        EXPECT_EQ(ProfileFile::SetupIni().readString(kBatchSection, "Ping Count", "", 32),
                  c.pingCount)
            << "written as typed";
    }
}

// The four texts: Ping Count, Max download Number, Download Interval, Timeout threshold.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchSettingCheckTest,
    ::testing::Values(
        CheckCase{"all valid", "3", "5", "30", "3", nullptr},
        CheckCase{"ping empty before all", "", "", "", "", "Ping Count can not be empty."},
        CheckCase{"ping letter", "a", "5", "30", "3",
                  "Including char not being in the range [1-5]"},
        CheckCase{"ping minus sign", "-1", "5", "30", "3",
                  "Including char not being in the range [1-5]"},
        CheckCase{"ping blank", " 3", "5", "30", "3",
                  "Including char not being in the range [1-5]"},
        // Characters of every field come before any range.
        CheckCase{"ping 7 but max empty", "7", "", "30", "3",
                  "Max download Number can not be empty."},
        CheckCase{"max letter", "7", "x", "30", "3", "Including char not being in the range [0-9]"},
        CheckCase{"interval empty", "7", "5", "", "3", "Download Interval can not be empty."},
        CheckCase{"interval point", "7", "5", "3.5", "3",
                  "Including char not being in the range [0-9]"},
        CheckCase{"timeout empty", "7", "50", "5", "", "Timeout threshold can not be empty."},
        CheckCase{"timeout letter", "7", "50", "5", "s",
                  "Including char not being in the range [1-5]"},
        // Then the ranges, in the same order except that Ping Count leads.
        CheckCase{"ping 7", "7", "50", "5", "9", "Ping Count is out of range [1-5]."},
        CheckCase{"ping 0", "0", "5", "30", "3", "Ping Count is out of range [1-5]."},
        CheckCase{"ping 1", "1", "5", "30", "3", nullptr},
        CheckCase{"ping 5", "5", "5", "30", "3", nullptr},
        CheckCase{"ping 6", "6", "5", "30", "3", "Ping Count is out of range [1-5]."},
        CheckCase{"max 0", "3", "0", "5", "9", "Max download Number is out of range [1-10]"},
        CheckCase{"max 1", "3", "1", "30", "3", nullptr},
        CheckCase{"max 10", "3", "10", "30", "3", nullptr},
        CheckCase{"max 11", "3", "11", "30", "3", "Max download Number is out of range [1-10]"},
        CheckCase{"interval 9", "3", "5", "9", "9", "Download Interval is out of range [10-120]."},
        CheckCase{"interval 10", "3", "5", "10", "3", nullptr},
        CheckCase{"interval 120", "3", "5", "120", "3", nullptr},
        CheckCase{"interval 121", "3", "5", "121", "3",
                  "Download Interval is out of range [10-120]."},
        CheckCase{"timeout 0", "3", "5", "30", "0", "Timeout threshold is out of range [1-5]."},
        CheckCase{"timeout 1", "3", "5", "30", "1", nullptr},
        CheckCase{"timeout 5", "3", "5", "30", "5", nullptr},
        CheckCase{"timeout 6", "3", "5", "30", "6", "Timeout threshold is out of range [1-5]."},
        CheckCase{"leading zeros", "03", "005", "0120", "01", nullptr},
        CheckCase{"many digits", "99999999999999999999", "5", "30", "3",
                  "Ping Count is out of range [1-5]."}),
    [](const auto& info) { return TestCaseName(info.param.name); });

class BatchSettingFormTest : public ::testing::Test {
protected:
    ScopedWorkDir m_dir;
};

TEST_F(BatchSettingFormTest, SavesTheNineKeysInOrderWithTextsAsTyped) {
    ScopedWorkDir::writeFile("setup.ini", std::string("[Other]\nk=v\n\n") + kSaved);
    BatchSettingForm::Input input = Valid();
    input.pingCount = "03";
    input.maxDownloadNum = "010";
    ProfileFile file = ProfileFile::SetupIni();
    const BatchSettingForm::Outcome outcome = BatchSettingForm::confirm(input, file);
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(outcome.notSaved, std::nullopt);
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"),
              "[Other]\nk=v\n\n[Batch Upgrade Setting]\nUpgradeMode=1\nStart IP=127.8.0.1\n"
              "End IP=127.8.0.20\nPing Count=03\nGet Version=0\nPing TimeOut=3\nIsUpgrade=1\n"
              "MaxDownloadNum=010\nWaitTime=30\n");
    // The main window takes the numbers.
    EXPECT_EQ(outcome.values.startIp, AddressToNumber("127.8.0.1"));
    EXPECT_EQ(outcome.values.endIp, AddressToNumber("127.8.0.20"));
    EXPECT_EQ(outcome.values.pingCount, 3);
    EXPECT_EQ(outcome.values.maxDownloadNum, 10);
    EXPECT_EQ(outcome.values.pingTimeOut, 3);
    EXPECT_EQ(outcome.values.waitTime, 30);
    // And the loader reads the leading zero back as the number.
    EXPECT_EQ(LoadBatchSettings(ProfileFile::SetupIni()).pingCount, 3);
}

struct RangeCase {
    const char* name;
    Octets start;
    Octets end;
};

class BatchSettingRangeTest : public ::testing::TestWithParam<RangeCase> {
protected:
    ScopedWorkDir m_dir;
};

TEST_P(BatchSettingRangeTest, EmptyOrReversedRangeIsConfirmedButNotSaved) {
    const RangeCase& c = GetParam();
    ScopedWorkDir::writeFile("setup.ini", kSaved);
    BatchSettingForm::Input input = Valid();
    input.start = c.start;
    input.end = c.end;
    input.pingCount = "4";
    ProfileFile file = ProfileFile::SetupIni();
    const BatchSettingForm::Outcome outcome = BatchSettingForm::confirm(input, file);
    EXPECT_EQ(outcome.refusal, std::nullopt);
    EXPECT_EQ(outcome.notSaved, "IP address can not be empty.");
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), kSaved);
    // The main window still follows the dialog's fields.
    EXPECT_EQ(outcome.values.startIp,
              AddressToNumber(OctetsToAddress(c.start[0], c.start[1], c.start[2], c.start[3])));
    EXPECT_EQ(outcome.values.endIp,
              AddressToNumber(OctetsToAddress(c.end[0], c.end[1], c.end[2], c.end[3])));
    EXPECT_EQ(outcome.values.pingCount, 4);
}

INSTANTIATE_TEST_SUITE_P(Ranges, BatchSettingRangeTest,
                         ::testing::Values(RangeCase{"reversed", {127, 8, 0, 20}, {127, 8, 0, 19}},
                                           RangeCase{"start zero", {0, 0, 0, 0}, {127, 8, 0, 19}},
                                           RangeCase{"end zero", {127, 8, 0, 1}, {0, 0, 0, 0}}),
                         [](const auto& info) { return TestCaseName(info.param.name); });

TEST_F(BatchSettingFormTest, SingleAddressRangeIsSaved) {
    BatchSettingForm::Input input = Valid();
    input.end = input.start;
    ProfileFile file = ProfileFile::SetupIni();
    EXPECT_TRUE(BatchSettingForm::confirm(input, file).written);
    EXPECT_EQ(file.readString(kBatchSection, "End IP", "", 32), "127.8.0.1");
}

TEST_F(BatchSettingFormTest, OpensWithTheDialogDefaultsAndTheStoredNumbersInDecimal) {
    BatchSettingForm::Input input = BatchSettingForm::load(ProfileFile::SetupIni());
    EXPECT_EQ(input.choice, 0);
    EXPECT_EQ(input.start, (Octets{192, 168, 1, 1}));
    EXPECT_EQ(input.end, (Octets{192, 168, 1, 1}));
    EXPECT_EQ(input.pingCount, "3");
    EXPECT_EQ(input.timeout, "3");
    EXPECT_EQ(input.maxDownloadNum, "5");
    EXPECT_EQ(input.downloadInterval, "30");

    ScopedWorkDir::writeFile("setup.ini",
                             "[Batch Upgrade Setting]\nUpgradeMode=1\nStart IP=10.0.0.1\n"
                             "End IP=junk\nPing Count=03\nPing TimeOut=x\nWaitTime=-5\n");
    input = BatchSettingForm::load(ProfileFile::SetupIni());
    EXPECT_EQ(input.choice, 1);
    EXPECT_EQ(input.start, (Octets{10, 0, 0, 1}));
    EXPECT_EQ(input.end, (Octets{255, 255, 255, 255})) << "text that does not parse";
    EXPECT_EQ(input.pingCount, "3") << "the edit shows the number, not the stored text";
    EXPECT_EQ(input.timeout, "0");
    EXPECT_EQ(input.maxDownloadNum, "5");
    EXPECT_EQ(input.downloadInterval, "-5");
    EXPECT_EQ(BatchSettingForm::check(input), "Including char not being in the range [0-9]");
}

// The dialog's save removes the section and writes its nine keys one by one: without one
// lock around them, the window starting in another process read half a save (or none,
// and wrote the defaults over it).
TEST_F(BatchSettingFormTest, ASaveIsReadWholeByAnotherProcess) {
    constexpr int kSaves = 60;
    auto save = [](int i) {
        BatchSettingForm::Input input = Valid();
        input.start = Octets{10, 1, std::uint8_t(i), 1};
        input.end = Octets{10, 1, std::uint8_t(i), 9};
        input.downloadInterval = std::to_string(10 + i);
        ProfileFile file = ProfileFile::SetupIni();
        return BatchSettingForm::confirm(input, file).written;
    };
    ASSERT_TRUE(save(0));
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        bool ok = true;
        for (int i = 1; i < kSaves; ++i) ok = save(i) && ok;
        std::_Exit(ok ? 0 : 1);
    }
    // Reads until the writer is gone and once more (it may finish before the first read).
    int mixed = 0;
    int last = -1;
    int status = 0;
    for (bool gone = false; !gone;) {
        gone = ::waitpid(writer, &status, WNOHANG) == writer;
        const BatchSettings values = LoadBatchSettings(ProfileFile::SetupIni());
        last = int((values.startIp >> 8) & 0xFF);
        if (((values.endIp >> 8) & 0xFF) != std::uint32_t(last) || values.waitTime != 10 + last ||
            (values.startIp >> 16) != 0x0A01)
            ++mixed;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(last, kSaves - 1);
    EXPECT_EQ(mixed, 0);
}

}  // namespace
