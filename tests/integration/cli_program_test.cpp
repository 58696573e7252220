// korvadesk-cli as a program in scripts: its version, its word on an unknown subcommand,
// standard output that cannot be written, nothing on standard output when a run fails
// before it has results, and CIDR blocks as discovery targets. Loopback 127.83.6-9.x.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/unique_fd.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"
#include "support/wait_for.h"

using testnet::CommandResult;
using testnet::RunCommand;
using namespace std::chrono_literals;

namespace {

CommandResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), testpaths::kCliBin);
    return RunCommand(args, 20s);
}

// The program with its standard output on the given file, through a shell.
CommandResult CliWritingTo(const std::string& file, const std::vector<std::string>& args) {
    std::string command = std::string("exec ") + testpaths::kCliBin;
    for (const std::string& a : args) command += " '" + a + "'";
    return RunCommand({"sh", "-c", command + " >" + file}, 20s);
}

TEST(CliProgram, VersionIsPrintedAndExitsZero) {
    for (const auto& args : {std::vector<std::string>{"--version"},
                             std::vector<std::string>{"--config-home", "--version"}}) {
        const CommandResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex("korvadesk-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << r.out;
        EXPECT_EQ(r.err, "");
    }
}

struct UnknownCase {
    const char* name;
    std::vector<std::string> args;
    const char* word;
};

class CliUnknownSubcommandTest : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(CliUnknownSubcommandTest, SaysSoByName) {
    const CommandResult r = Cli(GetParam().args);
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("korvadesk-cli: unknown subcommand: ") + GetParam().word +
                         "\nRun with --help for more information.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUnknownSubcommandTest,
    ::testing::Values(UnknownCase{"TopLevel", {"bogus"}, "bogus"},
                      UnknownCase{"AfterAnOption", {"--config-home", "frobnicate"}, "frobnicate"},
                      UnknownCase{"AfterTheSettingsFile", {"--config", "a.ini", "lits"}, "lits"},
                      UnknownCase{"OfProductType", {"product-type", "remove", "X1"}, "remove"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST(CliProgram, NoSubcommandAtAllIsStillTheUsage) {
    const CommandResult r = Cli({});
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_EQ(r.err.find("unknown subcommand"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("A subcommand is required"), std::string::npos) << r.err;
}

struct FullCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;  // the command's own code when it failed by itself, else 1
    bool reason;   // the message names the reason (the write went through the program's own
                   // writer), else it only says that the writes failed
};

class CliFullOutputTest : public ::testing::TestWithParam<FullCase> {};

// A full disk is not success, whatever wrote to standard output.
TEST_P(CliFullOutputTest, IsAnErrorWithAMessageOnStandardError) {
    ScopedWorkDir dir;
    DeviceFleet fleet("127.83.6.2-127.83.6.3");
    ScopedWorkDir::writeFile("X1.tmp", "[equip]\r\n");
    const FullCase& c = GetParam();
    const CommandResult full = CliWritingTo("/dev/full", c.args);
    EXPECT_EQ(full.exitCode, c.exitCode) << full.err;
    EXPECT_NE(full.err.find(c.reason ? "korvadesk-cli: cannot write to standard output: No space "
                                       "left on device\n"
                                     : "korvadesk-cli: cannot write to standard output"),
              std::string::npos)
        << full.err;
    // The same to a file is no error.
    const CommandResult file = CliWritingTo((dir.root() / "out").string(), c.args);
    EXPECT_EQ(file.exitCode, c.exitCode == 1 ? 0 : c.exitCode) << file.err;
    EXPECT_FALSE(ScopedWorkDir::readFile(dir.root() / "out").empty());
    EXPECT_EQ(file.err.find("cannot write"), std::string::npos) << file.err;
}

const std::vector<std::string> kScan = {"scan",        "--unicast",  "127.83.6.2", "127.83.6.3",
                                        "--interface", "127.83.6.1", "--seconds",  "1"};

std::vector<std::string> Scan(const char* format) {
    std::vector<std::string> args = kScan;
    args.insert(args.end(), {"--format", format});
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFullOutputTest,
    ::testing::Values(
        FullCase{"Version", {"--version"}, 1, true}, FullCase{"Help", {"scan", "--help"}, 1, true},
        FullCase{"BatchSettings", {"batch-settings"}, 1, true},
        FullCase{"BatchSettingsJson", {"batch-settings", "--format", "json"}, 1, true},
        FullCase{"ProductTypeList", {"product-type", "list"}, 1, true},
        FullCase{"ScanTable", Scan("table"), 1, true},
        FullCase{"ScanJsonLines", Scan("jsonl"), 1, true},
        // The client's commentary, and a failure that keeps its own code.
        FullCase{"SendConfig", {"send-config", "127.83.6.2", "X1.tmp"}, 1, false},
        FullCase{"SendConfigNoConnection", {"send-config", "127.83.6.9", "X1.tmp"}, 3, false}),
    [](const auto& info) { return TestCaseName(info.param.name); });

struct FailedBindCase {
    const char* name;
    std::vector<std::string> args;
};

class CliFailedBindTest : public ::testing::TestWithParam<FailedBindCase> {};

// Another socket holds 127.83.7.1:14902 (without address reuse, so the run's bind fails):
// the run has no result, so nothing goes to standard output, not even an empty table.
TEST_P(CliFailedBindTest, PrintsNothingOnStandardOutput) {
    ScopedWorkDir dir;
    UniqueFd holder(::socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_TRUE(holder);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(14902);
    local.sin_addr.s_addr = htonl(0x7F530701);  // 127.83.7.1
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);

    const CommandResult r = Cli(GetParam().args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailedBindTest,
    ::testing::Values(
        FailedBindCase{"ScanTable",
                       {"scan", "--unicast", "127.83.7.2", "127.83.7.3", "--interface",
                        "127.83.7.1", "--seconds", "1"}},
        FailedBindCase{"ScanJson",
                       {"scan", "--unicast", "127.83.7.0/30", "--interface", "127.83.7.1",
                        "--seconds", "1", "--format", "json"}},
        FailedBindCase{"ScanCsv",
                       {"scan", "--unicast", "127.83.7.2", "127.83.7.3", "--interface",
                        "127.83.7.1", "--seconds", "1", "--format", "csv"}},
        FailedBindCase{"UpgradeJson",
                       {"upgrade", "127.83.7.2", "--interface", "127.83.7.1", "--seconds", "1",
                        "--format", "json"}},
        FailedBindCase{"BatchJson",
                       {"batch", "--unicast", "127.83.7.2", "127.83.7.3", "--interface",
                        "127.83.7.1", "--seconds", "1", "--format", "json"}}),
    [](const auto& info) { return TestCaseName(info.param.name); });

struct BlockCase {
    const char* name;
    const char* block;
    std::set<std::string> asked;
};

class CliBlockTest : public ::testing::TestWithParam<BlockCase> {};

// A device on every address of 127.83.8.0/29 but the scan interface .1 (which a sweep
// never asks): a block asks its host addresses and no other.
TEST_P(CliBlockTest, AsksTheHostAddressesOfTheBlock) {
    DeviceFleet fleet("127.83.8.0,127.83.8.2-127.83.8.7");
    const CommandResult r = Cli({"scan", "--unicast", GetParam().block, "--interface", "127.83.8.1",
                                 "--seconds", "1", "--format", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> listed;
    for (const auto& device : nlohmann::ordered_json::parse(r.out))
        listed.insert(device["ip_address"].get<std::string>());
    EXPECT_EQ(listed, GetParam().asked);
    // Every request went out before the command ended; the device's counts follow within
    // its flush interval. Once every asked address shows its request, the others get one
    // more interval to show a stray one.
    EXPECT_TRUE(WaitFor([&] {
        for (const std::string& address : GetParam().asked)
            if (fleet.discoveryRequests(address) == 0) return false;
        return true;
    }));
    std::this_thread::sleep_for(DeviceFleet::kCountFlushLag);
    for (const char* address : {"127.83.8.0", "127.83.8.2", "127.83.8.3", "127.83.8.4",
                                "127.83.8.5", "127.83.8.6", "127.83.8.7"})
        EXPECT_EQ(fleet.discoveryRequests(address) > 0, GetParam().asked.count(address) == 1)
            << address;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliBlockTest,
                         ::testing::Values(
                             // Without its network (.0) and broadcast (.7) address.
                             BlockCase{"Slash29",
                                       "127.83.8.0/29",
                                       {"127.83.8.2", "127.83.8.3", "127.83.8.4", "127.83.8.5",
                                        "127.83.8.6"}},
                             BlockCase{"Slash30", "127.83.8.4/30", {"127.83.8.5", "127.83.8.6"}},
                             // Both addresses of a point-to-point block, the one of a /32.
                             BlockCase{"Slash31", "127.83.8.6/31", {"127.83.8.6", "127.83.8.7"}},
                             BlockCase{"Slash32", "127.83.8.7/32", {"127.83.8.7"}}),
                         [](const auto& info) { return TestCaseName(info.param.name); });

struct RefusedBlockCase {
    const char* name;
    std::vector<std::string> args;
    const char* err;
};

class CliRefusedBlockTest : public ::testing::TestWithParam<RefusedBlockCase> {};

TEST_P(CliRefusedBlockTest, IsAUsageErrorThatSaysWhy) {
    const CommandResult r = Cli(GetParam().args);
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().err), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefusedBlockTest,
    ::testing::Values(
        RefusedBlockCase{"HostBits",
                         {"scan", "--unicast", "127.83.9.5/24", "--interface", "127.83.9.1"},
                         "127.83.9.5/24 has host bits set: 127.83.9.0/24"},
        RefusedBlockCase{"NoLength",
                         {"batch", "--unicast", "127.83.9.5", "--interface", "127.83.9.1"},
                         "not an IPv4 address block"},
        RefusedBlockCase{"BlockWithoutInterface",
                         {"scan", "--unicast", "127.83.9.0/30"},
                         "--unicast needs --interface ADDR"},
        RefusedBlockCase{"ThreeWords",
                         {"scan", "--unicast", "127.83.9.1", "127.83.9.2", "127.83.9.3",
                          "--interface", "127.83.9.1"},
                         "--unicast"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
