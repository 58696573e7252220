// How a delivery ends, against peers made here in a device namespace: a device that
// closes at once, one that never reads (and the retry right after it), one that resets
// mid-transfer, and a device without TCP timestamps upgraded twice in a row.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/net_constants.h"
#include "app/unique_fd.h"
#include "support/captured_log.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "upgrade/client_upgrade_delivery.h"
#include "upgrade/upgrade_client.h"

using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDeviceIp[] = "10.86.0.2";
const std::string kConfig =
    "[equip]\r\nP_Type=X1\r\nSwVer=2\r\nHwVer=Ver.A\r\n[FTPServer]\r\nSeverIP=10.86.0.9\r\n"
    "UserName=ftp\r\nPassWord=pw\r\nFileType=1\r\nFileName=x1.bin\r\n";
const std::string kFailedLog = std::string("Configuration is sent to ") + kDeviceIp +
                               " Error: Sending upgrade configuration file failed.\nFailed.\n"
                               "send configuration file failure.successful or failed:  4 \n";

// host (10.86.0.1) --veth-- device (10.86.0.2).
class DeliveryEndNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_host = std::make_unique<NetNamespace>("deh");
        m_device = std::make_unique<NetNamespace>("ded");
        m_host->addVethTo("h0", *m_device, "d0");
        m_host->addAddress("h0", "10.86.0.1/24");
        m_device->addAddress("d0", std::string(kDeviceIp) + "/24");
    }
    void TearDown() override {
        m_stopPeer = true;
        if (m_peer.joinable()) m_peer.join();
    }

    std::string writeConfig(const std::string& bytes) {
        const auto path = m_dir.root() / "X1.tmp";
        ScopedWorkDir::writeFile(path, bytes);
        return path.string();
    }

    // A listener on the device's port inside the device namespace, served by `serve`
    // (given each accepted connection) on a thread of its own.
    template <typename Serve>
    void startPeer(Serve serve, int receiveBuffer = 0) {
        {
            auto inside = m_device->enter();
            m_listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        }
        ASSERT_TRUE(m_listener.valid());
        const int one = 1;
        ::setsockopt(m_listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Set before listen(): accepted connections take it over, and the window stays small.
        if (receiveBuffer > 0)
            ::setsockopt(m_listener.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                         sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kDevicePort);
        ASSERT_EQ(::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                  0);
        ASSERT_EQ(::listen(m_listener.get(), 4), 0);
        m_peer = std::thread([this, serve] {
            UniqueFd connection(::accept(m_listener.get(), nullptr, nullptr));
            if (connection) serve(std::move(connection), m_stopPeer);
        });
    }

    // The next connection on the listener, or none once stop is set.
    UniqueFd acceptNext(const std::atomic<bool>& stop) {
        while (!stop) {
            pollfd ready{m_listener.get(), POLLIN, 0};
            if (::poll(&ready, 1, 20) == 1)
                return UniqueFd(::accept(m_listener.get(), nullptr, nullptr));
        }
        return UniqueFd();
    }

    int deliver(const std::string& path, DeliveryControl control = {}) {
        auto inside = m_host->enter();
        ClientUpgradeDelivery delivery(m_boxes, std::move(control));
        return delivery.deliver(path, kDeviceIp, m_log.file());
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<NetNamespace> m_host;
    std::unique_ptr<NetNamespace> m_device;
    UniqueFd m_listener;
    std::thread m_peer;
    std::atomic<bool> m_stopPeer{false};
    RecordingMessageBox m_boxes;
    CapturedLog m_log;
};

// Holds the connection open, reading nothing, until the test ends.
void HoldUnread(UniqueFd, std::atomic<bool>& stop) {
    while (!stop) std::this_thread::sleep_for(20ms);
}

}  // namespace

TEST_F(DeliveryEndNetnsTest, DeviceThatAcceptsAndClosesAtOnceIsNotDelivered) {
    startPeer([](UniqueFd connection, std::atomic<bool>&) { connection.reset(); });
    EXPECT_EQ(deliver(writeConfig(kConfig)), kUpgradeDeliveryFailed);
    EXPECT_EQ(m_log.text(), kFailedLog);
}

TEST_F(DeliveryEndNetnsTest, DeviceThatResetsMidTransferIsNotDelivered) {
    startPeer([](UniqueFd connection, std::atomic<bool>&) {
        char buffer[4096];
        std::size_t got = 0;
        while (got < sizeof buffer) {
            const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer - got, 0);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        const linger reset{1, 0};
        ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    });
    EXPECT_EQ(deliver(writeConfig(std::string(512 * 1024, 'r'))), kUpgradeDeliveryFailed);
    EXPECT_EQ(m_log.text(), kFailedLog);
}

TEST_F(DeliveryEndNetnsTest, DeviceThatNeverReadsFailsAfterTenSecondsWithoutProgress) {
    startPeer(HoldUnread, 4096);
    const auto start = Clock::now();
    EXPECT_EQ(deliver(writeConfig(std::string(1024 * 1024, 'n'))), kUpgradeDeliveryFailed);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(m_log.text(), kFailedLog);
    EXPECT_GE(elapsed, 10s);
    EXPECT_LT(elapsed, 20s);
}

TEST_F(DeliveryEndNetnsTest, StalledDeliveryIsResetSoThatTheRetryRightAfterItStartsAtOnce) {
    // The first connection is never read; the second (the retry) is read to its end.
    enum class FirstEnd { Open, Closed, Reset } firstEnd = FirstEnd::Open;
    std::string retried;
    startPeer(
        [&](UniqueFd stalled, std::atomic<bool>& stop) {
            UniqueFd retry = acceptNext(stop);
            if (!retry) return;
            char buffer[4096];
            for (ssize_t n; (n = ::recv(retry.get(), buffer, sizeof buffer, 0)) > 0;)
                retried.append(buffer, std::size_t(n));
            // What the failed delivery left on the first connection, read only now.
            for (;;) {
                const ssize_t n = ::recv(stalled.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) continue;
                if (n == 0) firstEnd = FirstEnd::Closed;
                if (n < 0 && errno == ECONNRESET) firstEnd = FirstEnd::Reset;
                break;
            }
        },
        4096);
    ASSERT_EQ(deliver(writeConfig(std::string(1024 * 1024, 'n'))), kUpgradeDeliveryFailed);
    const std::string first = m_log.text();

    // Without the reset the retry would wait up to 65 s for the first connection to clear;
    // the stop keeps this test short when it does.
    DeliveryControl control;
    control.stop = std::make_shared<WakeSignal>();
    WakeSignal retryDone;
    std::thread stopper([stop = control.stop, &retryDone] {
        pollfd done{retryDone.fd(), POLLIN, 0};
        ::poll(&done, 1, 5000);
        stop->raise();
    });
    const auto start = Clock::now();
    const int code = deliver(writeConfig(kConfig), control);
    const auto elapsed = Clock::now() - start;
    retryDone.raise();
    stopper.join();
    m_stopPeer = true;
    m_peer.join();

    EXPECT_EQ(code, kUpgradeDelivered);
    EXPECT_LT(elapsed, 3s);
    EXPECT_EQ(m_log.text().substr(first.size()).find("previous connection"), std::string::npos)
        << m_log.text();
    std::string lf = kConfig;
    for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    EXPECT_EQ(retried, "UPDVER" + lf);
    // Nothing more was offered on the failed connection: it ended with a reset, not with
    // the rest of the bytes and an orderly end of the stream.
    EXPECT_EQ(firstEnd, FirstEnd::Reset);
}

TEST_F(DeliveryEndNetnsTest, DeviceThatKeepsItsSideOpenButAcknowledgedAllHasIt) {
    // The few hundred bytes sit acknowledged in its receive buffer: after the 2 s wait
    // for its close the delivery counts.
    startPeer(HoldUnread);
    const auto start = Clock::now();
    EXPECT_EQ(deliver(writeConfig(kConfig)), kUpgradeDelivered);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 2s);
    EXPECT_LT(elapsed, 4s);
}

TEST_F(DeliveryEndNetnsTest, ConfigurationIsSentOnceAndTheDeviceSeesAnOrderlyClose) {
    // The well-behaved device: everything from port 14902, then the end of the stream (no
    // reset).
    std::string received;
    bool orderly = false;
    int peerPort = 0;
    startPeer([&](UniqueFd connection, std::atomic<bool>&) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ::getpeername(connection.get(), reinterpret_cast<sockaddr*>(&peer), &length);
        peerPort = ntohs(peer.sin_port);
        char buffer[2048];
        for (;;) {
            const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, std::size_t(n));
                continue;
            }
            orderly = n == 0;
            break;
        }
    });
    EXPECT_EQ(deliver(writeConfig(kConfig)), kUpgradeDelivered);
    m_peer.join();
    EXPECT_TRUE(orderly);
    EXPECT_EQ(peerPort, kLocalPort);
    std::string lf = kConfig;
    for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    EXPECT_EQ(received, "UPDVER" + lf);
}

class DeliveryWithoutTimestampsTest : public DeliveryEndNetnsTest {
protected:
    void SetUp() override {
        DeliveryEndNetnsTest::SetUp();
        if (IsSkipped()) return;
        const auto r = m_device->run({"sysctl", "-w", "net.ipv4.tcp_timestamps=0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        m_fleet = std::make_unique<DeviceFleet>(kDeviceIp, std::vector<std::string>{},
                                                DeviceFleet::Options{.netns = m_device->name()});
    }
    std::unique_ptr<DeviceFleet> m_fleet;
};

const std::string kWaitLine = std::string("The previous connection to ") + kDeviceIp +
                              " from port 14902 has not closed yet: waiting for it (at most 65 "
                              "s).\n";

TEST_F(DeliveryWithoutTimestampsTest, SecondUpgradeASecondLaterWaitsForTheFirstToClear) {
    const std::string path = writeConfig(kConfig);
    EXPECT_EQ(deliver(path), kUpgradeDelivered) << m_log.text();
    const std::string first = m_log.text();
    EXPECT_EQ(first.find("previous connection"), std::string::npos);

    std::this_thread::sleep_for(1s);
    std::vector<std::string> notices;
    DeliveryControl control;
    control.notice = [&](const std::string& line) { notices.push_back(line); };
    const auto start = Clock::now();
    EXPECT_EQ(deliver(path, control), kUpgradeDelivered);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(m_log.text().substr(first.size()),
              kWaitLine + "Configuration is sent to " + kDeviceIp +
                  "  successfully!\niRtn=0, iReadFilelen= 0 .\nsuccessful or failed:  2 \n");
    EXPECT_EQ(notices, std::vector<std::string>{kWaitLine});
    // Our end of the first connection stays in TIME_WAIT for 60 s.
    EXPECT_GE(elapsed, 50s);
    EXPECT_LT(elapsed, 66s);
    EXPECT_EQ(m_fleet->upgradeStreams(kDeviceIp, 2).size(), 2u);
}

TEST_F(DeliveryWithoutTimestampsTest, StopEndsTheWaitForThePreviousConnectionAtOnce) {
    const std::string path = writeConfig(kConfig);
    ASSERT_EQ(deliver(path), kUpgradeDelivered) << m_log.text();
    const std::string first = m_log.text();

    DeliveryControl control;
    control.stop = std::make_shared<WakeSignal>();
    std::thread stopper([stop = control.stop] {
        std::this_thread::sleep_for(1500ms);
        stop->raise();
    });
    const auto start = Clock::now();
    EXPECT_EQ(deliver(path, control), kUpgradeNoConnection);
    const auto elapsed = Clock::now() - start;
    stopper.join();
    EXPECT_EQ(m_log.text().substr(first.size()),
              kWaitLine + "Error: Connecting to server " + kDeviceIp +
                  " failed -1. \nConnecting to server failed.successful or failed:  3 \n");
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 2500ms);
}
