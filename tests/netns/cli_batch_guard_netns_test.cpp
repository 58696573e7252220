// korvadesk-cli batch --max-failures and --canary against stand-in devices in upgrade mode
// and a real FTP server: the run stops where the limit says, and no device behind that
// point is sent anything.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/upgrade_fleet_netns.h"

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

std::string Line(const std::string& address, const std::string& status) {
    return address + "                 " + status;
}

class CliBatchGuardNetnsTest : public UpgradeFleetNetnsTest {
protected:
    CliBatchGuardNetnsTest() : UpgradeFleetNetnsTest("cbg") {}

    // "Specified IP Range" over the fleet: the targets in address order.
    CommandResult batch(const std::string& last, std::vector<std::string> extra) {
        batchSettings("range", "127.0.0.2", last);
        std::vector<std::string> argv = {
            testpaths::kCliBin, "batch", "--unicast", "127.0.0.2", last,
            "--interface",      kLocal,  "--seconds", "1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return RunCommand(argv, 60s);
    }
};

// Failures count only in a row: one between successes does not stop the run, the second
// of two in a row does, and the devices behind it get nothing.
TEST_F(CliBatchGuardNetnsTest, MaxFailuresStopsAfterThatManyFailuresInARow) {
    startFleet("127.0.0.2-127.0.0.7",
               "127.0.0.2 fault=refuse\n127.0.0.4 fault=refuse\n127.0.0.5 fault=refuse\n");
    const CommandResult r = batch("127.0.0.7", {"--max-failures", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{Line("127.0.0.2", "Connection failed."),
                                                      Line("127.0.0.3", "Successful."),
                                                      Line("127.0.0.4", "Connection failed."),
                                                      Line("127.0.0.5", "Connection failed.")}))
        << r.out;
    EXPECT_NE(r.err.find("Stopped after 2 failures in a row.\n"), std::string::npos) << r.err;
    EXPECT_EQ(received("127.0.0.3"), 1u);
    EXPECT_EQ(received("127.0.0.6"), 0u);
    EXPECT_EQ(received("127.0.0.7"), 0u);
}

// A canary target that stays on its old version ends the run after the canary: only the
// canary's lines and verdicts, nothing sent past it.
TEST_F(CliBatchGuardNetnsTest, AFailingCanaryEndsTheRunBeforeTheRest) {
    startFleet("127.0.0.2-127.0.0.5", "127.0.0.3 fault=stays-old\n");
    const CommandResult r =
        // A deadline beyond the round that confirms the upgraded canary, so that its verdict
        // comes first.
        batch("127.0.0.5", {"--canary", "2", "--verify", "--verify-seconds", "8"});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], Line("127.0.0.2", "Successful."));
    EXPECT_EQ(lines[1], Line("127.0.0.3", "Successful."));
    EXPECT_EQ(lines[2].rfind("127.0.0.2  upgraded  1.0.0 -> 2.0.0  ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "127.0.0.3  unchanged  1.0.0 -> 1.0.0  8.0");
    EXPECT_NE(r.err.find("The canary of 2 targets did not all upgrade"), std::string::npos)
        << r.err;
    EXPECT_EQ(received("127.0.0.4"), 0u);
    EXPECT_EQ(received("127.0.0.5"), 0u);
}

// A canary that upgrades lets the run go on, and the rest is handed off only after the
// canary's devices came back on the new version.
TEST_F(CliBatchGuardNetnsTest, AnUpgradedCanaryLetsTheRestFollowIt) {
    startFleet("127.0.0.2-127.0.0.4", "");
    const CommandResult r = batch("127.0.0.4", {"--canary", "2", "--verify"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[2], Line("127.0.0.4", "Successful."));
    for (std::size_t i = 3; i < 6; ++i)
        EXPECT_NE(lines[i].find("  upgraded  1.0.0 -> 2.0.0  "), std::string::npos) << lines[i];
    const auto fetched = m_fleet->stateEvents("127.0.0.4", 1);
    ASSERT_FALSE(fetched.empty());
    for (const char* canary : {"127.0.0.2", "127.0.0.3"}) {
        const auto events = m_fleet->stateEvents(canary, 3);
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[2].event, "up 2.0.0");
        EXPECT_LT(events[2].at, fetched[0].at) << canary;
    }
}

}  // namespace
