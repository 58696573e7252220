// korvadesk-cli batch run as a program against stand-in devices on loopback (127.61.x.x),
// discovering from an address of that block: every address of 127.0.0.0/8 answers echo, so
// a range address without a device answers but was never discovered. setup.ini holds
// WaitTime 1, as an operator could edit it by hand, so that the waits stay short.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "batch/batch_upgrade_job.h"
#include "support/console.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

using testnet::ChildProcess;
using testnet::CommandResult;
using testnet::RunCommand;
using namespace std::chrono_literals;

namespace {

const std::string kOk = kBatchSuccessful;
const std::string kUnidentified = kBatchUnidentified;
const std::string kConnectionFailed = kBatchConnectionFailed;

const std::string kStream =
    "UPDVER[equip]\nP_Type=X1\nSwVer=V3\nHwVer=Ver.A\n[FTPServer]\nSeverIP=127.61.0.99\n"
    "UserName=ftp\nPassWord=pw 1\nFileType=1\nFileName=x1.bin\n";

struct Batch {
    std::string mode = "0";
    std::string start = "127.61.0.1";
    std::string end = "127.61.0.1";
    std::string maxDownloads = "5";
    std::string waitTime = "1";
};

class CliBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto r = batch({testpaths::kCliBin, "ping", "--count", "1", "127.61.0.250"});
        if (r.exitCode != 0)
            GTEST_SKIP() << "no ICMP echo here (root, CAP_NET_RAW or ping_group_range needed)";
        ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                        .writeEntry("X1", "V3", "127.61.0.99", "ftp", "pw 1", "x1.bin"));
    }

    static std::unique_ptr<DeviceFleet> fleet(const std::string& addresses,
                                              const std::vector<std::string>& args) {
        return std::make_unique<DeviceFleet>(addresses, args);
    }

    static void settings(const Batch& b) {
        ProfileFile ini = ProfileFile::SetupIni();
        ini.writeString(kBatchSection, kBatchUpgradeModeKey, b.mode);
        ini.writeString(kBatchSection, kBatchStartIpKey, b.start);
        ini.writeString(kBatchSection, kBatchEndIpKey, b.end);
        ini.writeString(kBatchSection, kBatchPingCountKey, "2");
        ini.writeString(kBatchSection, kBatchGetVersionKey, "0");
        ini.writeString(kBatchSection, kBatchPingTimeOutKey, "3");
        ini.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
        ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, b.maxDownloads);
        ini.writeString(kBatchSection, kBatchWaitTimeKey, b.waitTime);
    }

    // Discovery by unicast over `from`..`to` of one third octet, from .1 of it.
    static std::vector<std::string> args(int block, int from, int to,
                                         std::vector<std::string> extra = {}) {
        const std::string prefix = "127.61." + std::to_string(block) + ".";
        std::vector<std::string> a = {testpaths::kCliBin,
                                      "batch",
                                      "--unicast",
                                      prefix + std::to_string(from),
                                      prefix + std::to_string(to),
                                      "--interface",
                                      prefix + "1",
                                      "--seconds",
                                      "1"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    static CommandResult batch(const std::vector<std::string>& a) {
        return RunCommand(a, std::chrono::seconds(60));
    }

    std::string log() const { return ScopedWorkDir::readFile(m_dir.stateDir() / "batch.txt"); }
    // Where `text` starts in the log after `from`, or npos.
    std::size_t logFind(const std::string& text, std::size_t from = 0) const {
        return log().find(text, from);
    }

    // First made, last gone: the devices and the program run inside.
    testnet::OwnEchoNamespace m_echo{"clibatch"};
    ScopedWorkDir m_dir;
};

std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(CliBatch, HelpNamesBothModesTheFormatsCtrlCAndTheExitCodes) {
    const auto r = RunCommand({testpaths::kCliBin, "batch", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* text : {"--unicast", "--broadcast", "--interface", "--seconds", "--format",
                             "json", "Ctrl-C", "Exit 0", "1 otherwise", "64 on bad arguments"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* err;
};

class CliBatchUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliBatchUsageTest, BadArgumentsExit64BeforeAnythingIsSentOrWritten) {
    ScopedWorkDir dir;
    std::vector<std::string> a = {testpaths::kCliBin, "batch"};
    a.insert(a.end(), GetParam().args.begin(), GetParam().args.end());
    const auto r = RunCommand(a);
    EXPECT_EQ(r.exitCode, 64) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().err), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists("setup.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir.stateDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBatchUsageTest,
    ::testing::Values(
        UsageCase{"NoMode", {}, "exactly one of --unicast START END or --broadcast"},
        UsageCase{
            "BothModes", {"--broadcast", "--unicast", "127.61.9.2", "127.61.9.3"}, "excludes"},
        UsageCase{"UnicastWithoutInterface",
                  {"--unicast", "127.61.9.2", "127.61.9.3"},
                  "--unicast needs --interface LOCAL"},
        UsageCase{"NotAnAddress",
                  {"--unicast", "127.61.9.2", "device.example", "--interface", "127.61.9.1"},
                  "not an IPv4 address: device.example"},
        UsageCase{"ReversedRange",
                  {"--unicast", "127.61.9.3", "127.61.9.2", "--interface", "127.61.9.1"},
                  "START must not lie above END"},
        UsageCase{"UnknownFormat",
                  {"--broadcast", "--interface", "127.61.9.1", "--format", "xml"},
                  "--format"},
        UsageCase{"NoSeconds",
                  {"--broadcast", "--interface", "127.61.9.1", "--seconds", "0"},
                  "--seconds"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// The range goes past the fleet: the two addresses after it answer echo, were never
// discovered, and so have no configuration. Two per group: a wait before the third.
TEST_F(CliBatchTest, RangeModeHandsOffToTheFleetAndTheUndiscoveredAreUnidentified) {
    auto devices = fleet("127.61.1.2-127.61.1.4", {"--product-type", "X1"});
    settings({.mode = "1", .start = "127.61.1.2", .end = "127.61.1.6", .maxDownloads = "2"});
    const CommandResult r = batch(args(1, 2, 9));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Standard error is no terminal: no wait bar, and no message was raised.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                "127.61.1.2" + kOk, "127.61.1.3" + kOk, "127.61.1.4" + kOk,
                                "127.61.1.5" + kUnidentified, "127.61.1.6" + kUnidentified}));
    for (const char* device : {"127.61.1.2", "127.61.1.3", "127.61.1.4"})
        EXPECT_EQ(devices->upgradeStreams(device, 1), std::vector<std::string>{kStream}) << device;

    // The log: the job file's parse is silent; per target the probe, then "15;" and the
    // hand-off with its evaluation twice, or "can not find config file.".
    std::size_t at = 0;
    for (const char* device : {"127.61.1.2", "127.61.1.3", "127.61.1.4"}) {
        for (const std::string& part :
             {"\nPinging " + std::string(device) + " ....\n", std::string("15;\n"),
              "Configuration is sent to " + std::string(device) + "  successfully!\n",
              std::string("successful or failed:  2 \n17;\niRtn=0, iReadFilelen= 0 .\n"
                          "successful or failed:  2 \nUpgrade succeefully .\n")}) {
            const std::size_t found = logFind(part, at);
            ASSERT_NE(found, std::string::npos) << part << "\n" << log();
            at = found + part.size();
        }
    }
    for (const char* device : {"127.61.1.5", "127.61.1.6"}) {
        const std::size_t pinging = logFind("\nPinging " + std::string(device) + " ....\n", at);
        ASSERT_NE(pinging, std::string::npos) << log();
        const std::size_t unidentified = logFind("15;\ncan not find config file.\n", pinging);
        ASSERT_NE(unidentified, std::string::npos) << log();
        at = unidentified + 1;
    }
    // What the run read: the discovered devices only, each with its product type's file.
    const std::string list = ScopedWorkDir::readFile(m_dir.stateDir() / "cfg_file_path.txt");
    EXPECT_EQ(list.substr(0, 3), "3\r\n") << list;
    EXPECT_NE(list.find("127.61.1.4,X1," + (m_dir.stateDir() / "X1.tmp").string()),
              std::string::npos)
        << list;
}

TEST_F(CliBatchTest, ScanResultModeHandsEveryDiscoveredDeviceItsConfigurationAndExitsZero) {
    auto devices = fleet("127.61.2.2-127.61.2.6", {"--product-type", "X1"});
    // The range selects nothing in this mode, but it must still parse.
    settings({.mode = "0", .start = "127.61.2.200", .end = "127.61.2.200", .maxDownloads = "2"});
    const CommandResult r = batch(args(2, 2, 9));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> expected;
    for (int i = 2; i <= 6; ++i) {
        const std::string device = "127.61.2." + std::to_string(i);
        expected.push_back(device + kOk);
        EXPECT_EQ(devices->upgradeStreams(device, 1), std::vector<std::string>{kStream}) << device;
    }
    // Table order is the order of the replies.
    EXPECT_EQ(Sorted(Lines(r.out)), expected);
    EXPECT_EQ(logFind("127.61.2.200"), std::string::npos) << log();
}

TEST_F(CliBatchTest, JsonListsAddressStatusAndMessageAtTheEndAndAFailedHandOffExitsOne) {
    const std::string identities = (m_dir.root() / "identities").string();
    std::ofstream(identities) << "127.61.3.3 fault=refuse\n";
    auto devices =
        fleet("127.61.3.2-127.61.3.3", {"--product-type", "X1", "--identity-file", identities});
    settings({.mode = "1", .start = "127.61.3.2", .end = "127.61.3.4"});
    const CommandResult r = batch(args(3, 2, 3, {"--format", "json"}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out,
              "[\n"
              "  {\n    \"address\": \"127.61.3.2\",\n    \"status\": \"successful\",\n"
              "    \"message\": \"Successful.\"\n  },\n"
              "  {\n    \"address\": \"127.61.3.3\",\n    \"status\": \"connection_failed\",\n"
              "    \"message\": \"Connection failed.\"\n  },\n"
              "  {\n    \"address\": \"127.61.3.4\",\n    \"status\": \"unidentified\",\n"
              "    \"message\": \"Unidentified.\"\n  }\n"
              "]\n");
    EXPECT_EQ(devices->upgradeStreams("127.61.3.2", 1), std::vector<std::string>{kStream});
}

struct EndingCase {
    const char* name;
    Batch batch;
    const char* productType;  // of the fleet on 127.61.4.2-3; nullptr: no fleet
    const char* err;
};

class CliBatchEndingTest : public CliBatchTest, public ::testing::WithParamInterface<EndingCase> {};

// A message that ends the command or the run: on standard error as the window shows it,
// no line, exit 1, and no device handed anything.
TEST_P(CliBatchEndingTest, TheWindowsMessageOnStandardErrorAndExitOne) {
    const EndingCase& c = GetParam();
    std::unique_ptr<DeviceFleet> devices;
    if (c.productType) devices = fleet("127.61.4.2-127.61.4.3", {"--product-type", c.productType});
    settings(c.batch);
    const CommandResult r = batch(args(4, 2, 3));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    if (devices) {
        EXPECT_TRUE(devices->upgradeStreams("127.61.4.2", 1, 300ms).empty());
        EXPECT_TRUE(devices->upgradeStreams("127.61.4.3", 1, 300ms).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBatchEndingTest,
    ::testing::Values(
        EndingCase{"RangeNotSet",
                   {.mode = "1", .start = "0.0.0.0", .end = "127.61.4.3"},
                   "X1",
                   "Please Set correct batch IP address Range.\n"},
        EndingCase{"NothingDiscovered", {}, nullptr, "Please Discover the Devices first.\n"},
        EndingCase{"ProductTypeNotConfigured", {}, "Z9", "Please add Product Style: [Z9]\n"},
        EndingCase{"JobFileDoesNotParse",
                   {.mode = "1", .start = "127.61.4.3", .end = "127.61.4.2"},
                   "X1",
                   "Read configuration Error.\n"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// One per group and a wait of 60 s after the first success: the first Ctrl-C is Stop, which
// does not shorten the wait; the second ends the process at once.
TEST_F(CliBatchTest, FirstCtrlCStopsTheRunSecondEndsItAtOnce) {
    auto devices = fleet("127.61.5.2-127.61.5.4", {"--product-type", "X1"});
    settings({.mode = "1",
              .start = "127.61.5.2",
              .end = "127.61.5.4",
              .maxDownloads = "1",
              .waitTime = "60"});
    std::string command = "exec";
    for (const std::string& a : args(5, 2, 4)) command += " " + a;
    command += " 2>" + (m_dir.root() / "err").string();
    auto cli = ChildProcess::Start({"sh", "-c", command});
    ASSERT_TRUE(cli->waitForLine("127.61.5.2" + kOk, 30s)) << cli->output();
    ::kill(cli->pid(), SIGINT);
    EXPECT_EQ(cli->waitForExit(1500ms), -1) << "the wait ended early";
    ::kill(cli->pid(), SIGINT);
    EXPECT_EQ(cli->waitForExit(3s), 1);
    EXPECT_EQ(cli->output(), "127.61.5.2" + kOk + "\n");
    EXPECT_EQ(ScopedWorkDir::readFile(m_dir.root() / "err"), "");
    EXPECT_TRUE(devices->upgradeStreams("127.61.5.3", 1, 300ms).empty());
}

// Stop during the wait: the wait runs out, then the run ends before the next hand-off.
TEST_F(CliBatchTest, FirstCtrlCDuringAWaitEndsTheRunWhenTheWaitIsOver) {
    auto devices = fleet("127.61.6.2-127.61.6.4", {"--product-type", "X1"});
    settings({.mode = "1", .start = "127.61.6.2", .end = "127.61.6.4", .maxDownloads = "1"});
    auto cli = ChildProcess::Start(args(6, 2, 4));
    ASSERT_TRUE(cli->waitForLine("127.61.6.2" + kOk, 30s)) << cli->output();
    ::kill(cli->pid(), SIGINT);
    EXPECT_EQ(cli->waitForExit(10s), 1);
    EXPECT_EQ(cli->output(), "127.61.6.2" + kOk + "\n");
    EXPECT_TRUE(devices->upgradeStreams("127.61.6.3", 1, 300ms).empty());
    EXPECT_TRUE(devices->upgradeStreams("127.61.6.4", 1, 300ms).empty());
}

// On a terminal standard error shows the targets done of all, during a wait beside its bar
// and the seconds left, and the line is gone again before the next target's line.
TEST_F(CliBatchTest, OnATerminalAWaitShowsItsBarAndTheSecondsLeft) {
    auto devices = fleet("127.61.7.2-127.61.7.3", {"--product-type", "X1"});
    settings({.mode = "1",
              .start = "127.61.7.2",
              .end = "127.61.7.3",
              .maxDownloads = "1",
              .waitTime = "2"});
    Console console(args(7, 2, 3));
    ASSERT_TRUE(console.started());
    EXPECT_EQ(console.exitCode(30s), 0) << console.screen();
    const std::string& screen = console.screen();
    const std::size_t first = screen.find("127.61.7.2" + kOk);
    const std::size_t second = screen.find("127.61.7.3" + kOk);
    ASSERT_NE(first, std::string::npos) << screen;
    ASSERT_NE(second, std::string::npos) << screen;
    const std::size_t bar = screen.find("\r1 of 2 targets done, waiting [", first);
    ASSERT_LT(bar, second) << screen;
    EXPECT_NE(screen.find("2s left", bar), std::string::npos) << screen;
    EXPECT_NE(screen.find("1s left", bar), std::string::npos) << screen;
    // Blanked out before the next line: after its last text a CR, as many blanks, a CR.
    const std::size_t lastText = screen.rfind("\r", screen.rfind("targets done", second));
    const std::size_t blank = screen.find('\r', lastText + 1);
    ASSERT_LT(blank, second) << screen;
    const std::size_t blankEnd = screen.find_first_not_of(' ', blank + 1);
    EXPECT_EQ(blankEnd - blank - 1, blank - lastText - 1) << screen;
    EXPECT_EQ(blankEnd + 1, second) << screen;
}

// A log that cannot be made is said on standard error; the targets' lines stay on standard
// output as they are.
TEST_F(CliBatchTest, ALogThatCannotBeWrittenIsWarnedOfOnStandardError) {
    auto devices = fleet("127.61.11.2", {"--product-type", "X1"});
    settings({.mode = "0", .start = "127.61.11.200", .end = "127.61.11.200"});
    std::filesystem::create_directories(m_dir.stateDir() / "batch.txt" / "in-the-way");
    const CommandResult r = batch(args(11, 2, 3));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "127.61.11.2" + kOk + "\n");
    EXPECT_EQ(r.err, "Warning: the log " + (m_dir.stateDir() / "batch.txt").string() +
                         " could not be written: Is a directory\n");
}
