// korvadesk-cli batch-settings: the section shown, and changed with the dialog's rules.

#include <gtest/gtest.h>

#include <string>

#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"

namespace {

using testnet::CommandResult;

constexpr char kStored[] =
    "[Scan Setting]\nbroadcast=1\n\n[Batch Upgrade Setting]\nUpgradeMode=1\n"
    "Start IP=127.9.2.1\nEnd IP=127.9.2.30\nPing Count=02\nGet Version=0\nPing TimeOut=4\n"
    "IsUpgrade=1\nMaxDownloadNum=7\nWaitTime=45\n";

CommandResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), {testpaths::kCliBin, "batch-settings"});
    return testnet::RunCommand(args, std::chrono::seconds(20));
}

class CliBatchSettingsTest : public ::testing::Test {
protected:
    ScopedWorkDir m_dir;
};

TEST_F(CliBatchSettingsTest, WithoutOptionsPrintsTheSectionAsStoredOrAsTheDialogOpens) {
    CommandResult result = cli({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "UpgradeMode=0\nStart IP=192.168.1.1\nEnd IP=192.168.1.1\nPing Count=3\n"
              "Get Version=0\nPing TimeOut=3\nIsUpgrade=1\nMaxDownloadNum=5\nWaitTime=30\n");
    EXPECT_FALSE(std::filesystem::exists("setup.ini")) << "showing writes nothing";

    ScopedWorkDir::writeFile("setup.ini", kStored);
    result = cli({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "UpgradeMode=1\nStart IP=127.9.2.1\nEnd IP=127.9.2.30\nPing Count=02\n"
              "Get Version=0\nPing TimeOut=4\nIsUpgrade=1\nMaxDownloadNum=7\nWaitTime=45\n");
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), kStored);
}

TEST_F(CliBatchSettingsTest, WritesTheWholeSectionWithTheOtherValuesAsTheDialogShowsThem) {
    ScopedWorkDir::writeFile("setup.ini", kStored);
    const CommandResult result =
        cli({"--mode", "scan-result", "--wait", "0120", "--range", "127.9.2.5", "127.9.2.5"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"),
              "[Scan Setting]\nbroadcast=1\n\n[Batch Upgrade Setting]\nUpgradeMode=0\n"
              "Start IP=127.9.2.5\nEnd IP=127.9.2.5\nPing Count=2\nGet Version=0\n"
              "Ping TimeOut=4\nIsUpgrade=1\nMaxDownloadNum=7\nWaitTime=0120\n")
        << "given texts as typed; the others as the dialog's fields show them";
    EXPECT_NE(result.out.find("WaitTime=0120\n"), std::string::npos);
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    const char* stored;  // the section's lines after its header
    const char* message;
};

class CliBatchSettingsRefusalTest : public CliBatchSettingsTest,
                                    public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CliBatchSettingsRefusalTest, PrintsTheDialogsMessageExits64AndWritesNothing) {
    const RefusalCase& c = GetParam();
    const std::string before = std::string("[Batch Upgrade Setting]\n") + c.stored;
    ScopedWorkDir::writeFile("setup.ini", before);
    const CommandResult result = cli(c.args);
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_EQ(result.err, std::string(c.message) + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), before);
}

constexpr char kGood[] =
    "UpgradeMode=1\nStart IP=127.9.2.1\nEnd IP=127.9.2.30\nPing Count=3\nPing TimeOut=3\n"
    "MaxDownloadNum=5\nWaitTime=30\n";

INSTANTIATE_TEST_SUITE_P(
    Table, CliBatchSettingsRefusalTest,
    ::testing::Values(
        RefusalCase{"minus sign",
                    {"--ping-count", "-1"},
                    kGood,
                    "Including char not being in the range [1-5]"},
        RefusalCase{
            "empty text", {"--max-downloads", ""}, kGood, "Max download Number can not be empty."},
        // Characters of all four before any range, given or stored.
        RefusalCase{"range after characters",
                    {"--ping-count", "9", "--timeout", "x"},
                    kGood,
                    "Including char not being in the range [1-5]"},
        RefusalCase{"stored value checked too",
                    {"--wait", "20"},
                    "Ping Count=7\nPing TimeOut=3\nMaxDownloadNum=5\n",
                    "Ping Count is out of range [1-5]."},
        RefusalCase{"max 11",
                    {"--max-downloads", "11"},
                    kGood,
                    "Max download Number is out of range [1-10]"},
        RefusalCase{
            "wait 9", {"--wait", "9"}, kGood, "Download Interval is out of range [10-120]."},
        RefusalCase{
            "wait 121", {"--wait", "121"}, kGood, "Download Interval is out of range [10-120]."},
        RefusalCase{
            "timeout 6", {"--timeout", "6"}, kGood, "Timeout threshold is out of range [1-5]."},
        RefusalCase{"reversed range",
                    {"--range", "127.9.2.9", "127.9.2.8"},
                    kGood,
                    "IP address can not be empty."},
        RefusalCase{"zero start",
                    {"--range", "0.0.0.0", "127.9.2.8"},
                    kGood,
                    "IP address can not be empty."}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST_F(CliBatchSettingsTest, BadArgumentsAreUsageErrors) {
    ScopedWorkDir::writeFile("setup.ini", kStored);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--range", "127.9.2.1", "nowhere"},
          std::vector<std::string>{"--mode", "both"},
          std::vector<std::string>{"--range", "127.9.2.1"}}) {
        const CommandResult result = cli(args);
        EXPECT_EQ(result.exitCode, 64) << args.back();
        EXPECT_FALSE(result.err.empty());
    }
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), kStored);
}

}  // namespace
