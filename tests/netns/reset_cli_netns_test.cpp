// korvadesk-cli reset against a stand-in device whose link the test takes down and
// brings back, as the operator restarting the device would: host (10.110.0.1) --veth--
// device (10.110.0.2).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/net_constants.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"

using testnet::ChildProcess;
using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace {

constexpr char kDevice[] = "10.110.0.2";

const std::string kFirstSent = "For security, please restart the device in 5 minutes.";
const std::string kRebooting = "10.110.0.2 is reboot, please wait for moment...";
const std::string kSecondSent =
    "Device will restore to factory default settings, please restart the device.";
const std::string kCompleted =
    "10.110.0.2 has completed restore to factory default settings, please scan the device again";

class ResetCliNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_host = std::make_unique<NetNamespace>("rch");
        m_deviceNs = std::make_unique<NetNamespace>("rcd");
        m_host->addVethTo("h0", *m_deviceNs, "d0");
        m_host->addAddress("h0", "10.110.0.1/24");
        m_deviceNs->addAddress("d0", "10.110.0.2/24");
        DeviceFleet::Options options;
        options.netns = m_deviceNs->name();
        m_device = std::make_unique<DeviceFleet>(kDevice, std::vector<std::string>{}, options);
    }

    // The device's link: down while it "restarts".
    void link(bool up) { m_deviceNs->ip({"link", "set", "d0", up ? "up" : "down"}); }

    // The CLI in the host namespace, stdin from /dev/null, stderr with stdout.
    std::unique_ptr<ChildProcess> startReset() {
        const std::string command =
            std::string("exec ") + testpaths::kCliBin + " reset " + kDevice + " </dev/null 2>&1";
        return m_host->spawn({"sh", "-c", command});
    }

    std::unique_ptr<NetNamespace> m_host;
    std::unique_ptr<NetNamespace> m_deviceNs;
    std::unique_ptr<DeviceFleet> m_device;
};

TEST_F(ResetCliNetnsTest, DeviceRestartedTwiceCompletesWithExactlyTheTwoRequests) {
    const auto started = std::chrono::steady_clock::now();
    auto cli = startReset();
    ASSERT_TRUE(cli->waitForLine(kFirstSent, 10s)) << cli->output();
    link(false);
    ASSERT_TRUE(cli->waitForLine(kRebooting, 15s)) << cli->output();
    link(true);
    ASSERT_TRUE(cli->waitForLine(kSecondSent, 15s)) << cli->output();
    link(false);
    ASSERT_TRUE(cli->waitForLine(kCompleted, 15s)) << cli->output();
    EXPECT_EQ(cli->waitForExit(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

    // One line per change, nothing else (the countdown repeats its first text).
    EXPECT_EQ(cli->output(),
              kFirstSent + "\n" + kRebooting + "\n" + kSecondSent + "\n" + kCompleted + "\n");

    const auto datagrams = m_device->resetDatagramsWithSenders(kDevice, 2);
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(datagrams[0].payload, "KVDREQFIRST");
    EXPECT_EQ(datagrams[1].payload, "KVDREQSECOND");
    for (const auto& datagram : datagrams) {
        EXPECT_EQ(datagram.fromAddress, "10.110.0.1");
        EXPECT_NE(datagram.fromPort, kLocalPort);
        EXPECT_NE(datagram.fromPort, 0u);
    }
}

TEST_F(ResetCliNetnsTest, DeviceSilentAtTheFirstProbeFailsWithoutSending) {
    link(false);
    auto cli = startReset();
    EXPECT_EQ(cli->waitForExit(15s), 1);
    EXPECT_EQ(cli->output(),
              "10.110.0.2 restore to factory default settings is failed, please check the device "
              "and the host connection.\n");
    link(true);
    EXPECT_TRUE(m_device->resetDatagrams(kDevice, 1, 300ms).empty());
}

}  // namespace
