// korvadesk-cli batch --verify and upgrade --verify against stand-in devices in upgrade mode
// fetching from a real FTP server: each device's verdict after the run's own lines, from
// requests that leave from a port of their own, at most one per device in any 2 s.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/upgrade_fleet_netns.h"
#include "support/verdict_line.h"

using testnet::CommandResult;
using testnet::RunCommand;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The verdict lines by address; false for any other line.
bool ParseVerdict(const std::string& line, std::map<std::string, VerdictLine>& verdicts) {
    const std::optional<VerdictLine> v = ParseVerdictLine(line);
    if (!v) return false;
    verdicts[v->address] = *v;
    return true;
}

class CliVerifyNetnsTest : public UpgradeFleetNetnsTest {
protected:
    CliVerifyNetnsTest() : UpgradeFleetNetnsTest("cvf") {}
};

// Every kind of device at once: the run's five lines first, then one verdict per target;
// the failed hand-off is not-verified and never asked; the others are asked from a port
// other than the discovery port, never twice within 2 s.
TEST_F(CliVerifyNetnsTest, BatchVerifyGivesEveryTargetItsVerdictAfterTheRunsLines) {
    startFleet("127.0.0.2-127.0.0.6",
               "127.0.0.3 fault=stays-old\n127.0.0.4 fault=never-back\n"
               "127.0.0.5 fault=other-version\n127.0.0.6 fault=refuse\n");
    const CommandResult r =
        RunCommand({testpaths::kCliBin, "batch", "--unicast", "127.0.0.2", "127.0.0.6",
                    "--interface", kLocal, "--seconds", "1", "--verify", "--verify-seconds", "5"},
                   60s);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 10u) << r.out;
    std::map<std::string, VerdictLine> verdicts;
    for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(ParseVerdict(lines[i], verdicts)) << lines[i];
    EXPECT_NE(r.out.find("127.0.0.6                 Connection failed.\n"), std::string::npos);
    for (std::size_t i = 5; i < 10; ++i) EXPECT_TRUE(ParseVerdict(lines[i], verdicts)) << lines[i];
    ASSERT_EQ(verdicts.size(), 5u) << r.out;

    const VerdictLine& upgraded = verdicts["127.0.0.2"];
    EXPECT_EQ(upgraded.verdict, "upgraded");
    EXPECT_EQ(upgraded.before + " " + upgraded.after, "1.0.0 2.0.0");
    // Back after its 0.8 s reboot, seen at the next request at most 2 s later, confirmed by
    // the one after that, judged a quarter period after it was sent.
    EXPECT_GE(upgraded.value(), 0.8);
    EXPECT_LE(upgraded.value(), 6.5);
    EXPECT_EQ(verdicts["127.0.0.3"].verdict, "unchanged");
    EXPECT_EQ(verdicts["127.0.0.3"].after, "1.0.0");
    EXPECT_EQ(verdicts["127.0.0.3"].seconds, "5.0");
    EXPECT_EQ(verdicts["127.0.0.4"].verdict, "not-back");
    EXPECT_EQ(verdicts["127.0.0.4"].after, "-");
    EXPECT_EQ(verdicts["127.0.0.5"].verdict, "other-version");
    EXPECT_EQ(verdicts["127.0.0.5"].after, "2.0.0-other");
    EXPECT_EQ(verdicts["127.0.0.6"].verdict, "not-verified");
    EXPECT_EQ(verdicts["127.0.0.6"].after, "-");

    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
        SCOPED_TRACE(address);
        std::vector<std::chrono::steady_clock::time_point> asked;
        for (const auto& request : m_fleet->discoveryLog(address)) {
            if (request.from == "127.0.0.1:14902") continue;  // the discovery before the run
            EXPECT_EQ(request.from.rfind("127.0.0.1:", 0), 0u) << request.from;
            asked.push_back(request.at);
        }
        if (std::string(address) == "127.0.0.6") {
            EXPECT_TRUE(asked.empty());
            continue;
        }
        EXPECT_FALSE(asked.empty());
        for (std::size_t k = 1; k < asked.size(); ++k)
            EXPECT_GE(asked[k] - asked[k - 1], 1900ms) << "request " << k;
    }
}

// All upgraded: exit 0, and in JSON each target's object carries its verify object. The
// reboot outlasts a period, so that a request falls into it.
TEST_F(CliVerifyNetnsTest, BatchVerifyInJsonExitsZeroWhenAllAreUpgraded) {
    startFleet("127.0.0.2-127.0.0.3", "", 2500);
    const CommandResult r =
        RunCommand({testpaths::kCliBin, "batch", "--unicast", "127.0.0.2", "127.0.0.3",
                    "--interface", kLocal, "--seconds", "1", "--verify", "--format", "json"},
                   60s);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const nlohmann::json targets = nlohmann::json::parse(r.out);
    ASSERT_EQ(targets.size(), 2u);
    for (const nlohmann::json& target : targets) {
        EXPECT_EQ(target["status"], "successful");
        EXPECT_EQ(target["message"], "Successful.");
        const nlohmann::json& verify = target["verify"];
        EXPECT_EQ(verify["verdict"], "upgraded");
        EXPECT_EQ(verify["before"], "1.0.0");
        EXPECT_EQ(verify["after"], "2.0.0");
        EXPECT_EQ(verify["rebooted"], true);
        EXPECT_GE(verify["seconds"].get<double>(), 2.5);
    }
}

// A device that comes back on its old version between two reboots, for less than the
// settle time, and then on the new one: upgraded, once it really runs the new version.
TEST_F(CliVerifyNetnsTest, UpgradeOfADeviceThatRebootsTwiceIsUpgraded) {
    startFleet("127.0.0.7", "127.0.0.7 fault=reboots-twice\n", 1500);
    const CommandResult r =
        RunCommand({testpaths::kCliBin, "upgrade", "127.0.0.7", "--interface", kLocal, "--verify",
                    "--verify-seconds", "40", "--verify-settle", "3"},
                   60s);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, VerdictLine> verdicts;
    ASSERT_TRUE(ParseVerdict(Lines(r.out).at(0), verdicts)) << r.out;
    const VerdictLine& v = verdicts["127.0.0.7"];
    EXPECT_EQ(v.verdict, "upgraded");
    EXPECT_EQ(v.after, kNew);
    EXPECT_GE(v.value(), 4.5);  // two reboots of 1.5 s and the old version between
    std::vector<std::string> events;
    for (const auto& e : m_fleet->stateEvents("127.0.0.7", 5)) events.push_back(e.event);
    EXPECT_EQ(events, (std::vector<std::string>{"fetching upgrade-1", "rebooting 1500", "up 1.0.0",
                                                "rebooting 1500", "up 2.0.0"}));
}

// Seen rebooting and back on its old version: unchanged once the settle time has passed,
// long before the deadline; the other device of the run is upgraded.
TEST_F(CliVerifyNetnsTest, BatchVerifyCallsAStaysOldDeviceUnchangedOnceSettled) {
    startFleet("127.0.0.2-127.0.0.3", "127.0.0.3 fault=stays-old\n", 2500);
    const auto started = std::chrono::steady_clock::now();
    const CommandResult r = RunCommand(
        {testpaths::kCliBin, "batch", "--unicast", "127.0.0.2", "127.0.0.3", "--interface", kLocal,
         "--seconds", "1", "--verify", "--verify-seconds", "120", "--verify-settle", "3"},
        60s);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    std::map<std::string, VerdictLine> verdicts;
    for (const std::string& line : Lines(r.out)) ParseVerdict(line, verdicts);
    ASSERT_EQ(verdicts.size(), 2u) << r.out;
    EXPECT_EQ(verdicts["127.0.0.2"].verdict, "upgraded");
    const VerdictLine& old = verdicts["127.0.0.3"];
    EXPECT_EQ(old.verdict, "unchanged");
    EXPECT_EQ(old.after, kOld);
    // Its 2.5 s reboot, the settle time counted from the first answer after it, and the
    // round that finds it passed.
    EXPECT_GE(old.value(), 5.5);
    EXPECT_LE(old.value(), 12.0);
}

struct UpgradeCase {
    std::string name;
    std::string identity;
    int exitCode;
    std::string verdict;
    std::string after;
};

class CliUpgradeVerifyNetnsTest : public CliVerifyNetnsTest,
                                  public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(CliUpgradeVerifyNetnsTest, PrintsTheDevicesVerdictAndExitsByIt) {
    const UpgradeCase& c = GetParam();
    startFleet("127.0.0.7", c.identity);
    const CommandResult r = RunCommand({testpaths::kCliBin, "upgrade", "127.0.0.7", "--interface",
                                        kLocal, "--verify", "--verify-seconds", "3"},
                                       30s);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    std::map<std::string, VerdictLine> verdicts;
    ASSERT_TRUE(ParseVerdict(Lines(r.out).at(0), verdicts)) << r.out;
    EXPECT_EQ(verdicts["127.0.0.7"].verdict, c.verdict);
    EXPECT_EQ(verdicts["127.0.0.7"].after, c.after);
}

INSTANTIATE_TEST_SUITE_P(Devices, CliUpgradeVerifyNetnsTest,
                         ::testing::Values(UpgradeCase{"Upgraded", "", 0, "upgraded", "2.0.0"},
                                           UpgradeCase{"StaysOld", "127.0.0.7 fault=stays-old\n", 7,
                                                       "unchanged", "1.0.0"},
                                           UpgradeCase{"NoConnection", "127.0.0.7 fault=refuse\n",
                                                       3, "not-verified", "-"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
