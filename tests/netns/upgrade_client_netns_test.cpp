// The upgrade client against hosts that only a network namespace can provide.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "app/net_constants.h"
#include "app/unique_fd.h"

#include "support/captured_log.h"
#include "support/net_namespace.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "upgrade/ping_reachability_probe.h"
#include "upgrade/upgrade_client.h"

using testnet::NetNamespace;

namespace {

using Clock = std::chrono::steady_clock;

// host (10.78.0.1) --veth-- device (10.78.0.2, nothing listening); 10.78.0.3 is nobody.
class UpgradeClientNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_host = std::make_unique<NetNamespace>("uph");
        m_device = std::make_unique<NetNamespace>("upd");
        m_host->addVethTo("h0", *m_device, "d0");
        m_host->addAddress("h0", "10.78.0.1/24");
        m_device->addAddress("d0", "10.78.0.2/24");
        m_host->addNeighbour("h0", "10.78.0.3", "02:00:00:00:00:03");
        ScopedWorkDir::writeFile(m_dir.root() / "X1.tmp", "[equip]\r\nP_Type=X1\r\n");
    }

    int runClient(const std::string& ip) {
        UpgradeClient client(m_boxes, m_log.file());
        client.keepOutput = 1;
        client.Run((m_dir.root() / "X1.tmp").string(), "2", ip);
        return client.GetResult();
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<NetNamespace> m_host;
    std::unique_ptr<NetNamespace> m_device;
    RecordingMessageBox m_boxes;
    CapturedLog m_log;
};

}  // namespace

TEST_F(UpgradeClientNetnsTest, DeviceThatAnswersEchoButHasNoControlServiceIsCodeThree) {
    auto inside = m_host->enter();
    PingReachabilityProbe probe(m_boxes);
    CapturedLog probeLog;
    EXPECT_TRUE(probe.isReachable("10.78.0.2", 1, probeLog.file())) << probeLog.text();

    EXPECT_EQ(runClient("10.78.0.2"), kUpgradeNoConnection);
    EXPECT_EQ(m_log.text(),
              "Error: Connecting to server 10.78.0.2 failed -1. \n"
              "Connecting to server failed.successful or failed:  3 \n");
    EXPECT_TRUE(m_boxes.boxes().empty());
}

TEST_F(UpgradeClientNetnsTest, SilentAddressGivesUpAfterTheConnectTimeOut) {
    auto inside = m_host->enter();
    const auto start = Clock::now();
    EXPECT_EQ(runClient("10.78.0.3"), kUpgradeNoConnection);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(m_log.text(),
              "Error: Connecting to server 10.78.0.3 failed -1. \n"
              "Connecting to server failed.successful or failed:  3 \n");
    // Five seconds of our own, far below the kernel's two minutes.
    EXPECT_GE(elapsed, std::chrono::seconds(4));
    EXPECT_LT(elapsed, std::chrono::seconds(15));
}

TEST_F(UpgradeClientNetnsTest, LocalPortTakenByAListenerFailsTheOpenStepWithCodeThree) {
    auto inside = m_host->enter();
    // A listener on our local port: address reuse does not let a second socket bind it.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(listener.valid());
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kLocalPort);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);

    EXPECT_EQ(runClient("10.78.0.2"), kUpgradeNoConnection);
    EXPECT_EQ(m_log.text(),
              "Error: Binding failed.\r\n"
              "Error: Connecting to server 10.78.0.2 failed -1. \n"
              "Connecting to server failed.successful or failed:  3 \n");
    EXPECT_TRUE(m_boxes.boxes().empty());
}
