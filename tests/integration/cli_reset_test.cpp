// korvadesk-cli reset on loopback (127.27.2.x), where a device always answers echo: the
// handshake waits in its first state, so these tests are about the cancel command.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/console.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"

using testnet::ChildProcess;
using testnet::RunCommand;
using namespace std::chrono_literals;

namespace {

constexpr char kDevice[] = "127.27.2.2";
const std::string kFirstSent = "For security, please restart the device in 5 minutes.";
const std::string kQuestion = "Confirm to cancel operation?";

// The reset needs the echo probe; without the right to send ICMP the device looks silent.
bool CanProbe(std::string* why) {
    const auto r = RunCommand({testpaths::kCliBin, "ping", "--count", "1", kDevice});
    if (r.exitCode == 0) return true;
    *why = "no ICMP echo here (root, CAP_NET_RAW or ping_group_range needed)";
    return false;
}

class CliResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!CanProbe(&why)) GTEST_SKIP() << why;
        m_device = std::make_unique<DeviceFleet>(kDevice);
    }
    // First made, last gone: the probing program and the device run inside.
    testnet::OwnEchoNamespace m_echo{"clireset"};
    std::unique_ptr<DeviceFleet> m_device;
};

}  // namespace

TEST(CliReset, TextThatIsNoIpv4AddressIsAUsageError) {
    const auto r = RunCommand({testpaths::kCliBin, "reset", "device.example"});
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_NE(r.err.find("not an IPv4 address: device.example"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(CliReset, HelpDocumentsTheCancelCommandAndTheExitCodes) {
    const auto r = RunCommand({testpaths::kCliBin, "reset", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* text :
         {"KVDREQFIRST", "KVDREQSECOND", "Ctrl-C", "y/N", "0 completed", "1 failed", "2 cancelled",
          // The 300-second window ends nothing once the second request is out.
          "within 300 seconds of the first request",
          "After \"KVDREQSECOND\" there is no time limit",
          "Ctrl-C during the first probe cancels at once"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST_F(CliResetTest, WithoutATerminalCtrlCPrintsTheQuestionAndCancelsAtOnce) {
    const std::string command =
        std::string("exec ") + testpaths::kCliBin + " reset " + kDevice + " </dev/null 2>&1";
    auto cli = ChildProcess::Start({"sh", "-c", command});
    ASSERT_TRUE(cli->waitForLine(kFirstSent, 10s)) << cli->output();
    ::kill(cli->pid(), SIGINT);
    EXPECT_EQ(cli->waitForExit(5s), 2);
    EXPECT_EQ(cli->output(), kFirstSent + "\n" + kQuestion + "\n");
    EXPECT_EQ(m_device->resetDatagrams(kDevice, 2, 300ms), std::vector<std::string>{"KVDREQFIRST"});
}

TEST_F(CliResetTest, OnATerminalCtrlCAsksWhileTheProbingGoesOnAndOnlyYesCancels) {
    Console console({testpaths::kCliBin, "reset", "--verbose", kDevice});
    ASSERT_TRUE(console.started());
    ASSERT_TRUE(console.waitFor(kFirstSent)) << console.screen();

    ASSERT_TRUE(console.type("\x03"));
    const std::string prompt = kQuestion + " [y/N] ";
    ASSERT_TRUE(console.waitFor(prompt)) << console.screen();
    // The next tick probes while the question waits.
    const std::size_t asked = console.screen().find(prompt);
    ASSERT_TRUE(console.waitFor("Pinging " + std::string(kDevice), asked)) << console.screen();

    ASSERT_TRUE(console.type("n\n"));
    EXPECT_EQ(console.exitCode(500ms), -1);  // still running
    ASSERT_TRUE(console.type("\x03"));
    ASSERT_TRUE(console.waitFor(prompt, asked + prompt.size())) << console.screen();
    ASSERT_TRUE(console.type("y\n"));
    EXPECT_EQ(console.exitCode(), 2);
    EXPECT_EQ(m_device->resetDatagrams(kDevice, 2, 300ms), std::vector<std::string>{"KVDREQFIRST"});
}

TEST_F(CliResetTest, OnATerminalCtrlCAgainWhileAskedCancelsAtOnce) {
    Console console({testpaths::kCliBin, "reset", kDevice});
    ASSERT_TRUE(console.waitFor(kFirstSent)) << console.screen();
    ASSERT_TRUE(console.type("\x03"));
    ASSERT_TRUE(console.waitFor(kQuestion + " [y/N] ")) << console.screen();
    ASSERT_TRUE(console.type("\x03"));
    EXPECT_EQ(console.exitCode(), 2);
}
