// The stand-in device inside a network namespace of the test's own: broadcast discovery.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/net_constants.h"
#include "app/unique_fd.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"

namespace {

using namespace std::chrono_literals;
using testnet::NetNamespace;

// Two namespaces on one segment 10.77.0.0/24: the host at .1, the devices at .2 and .3.
class DeviceBroadcastTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_host = std::make_unique<NetNamespace>("devh");
        m_devices = std::make_unique<NetNamespace>("devd");
        m_host->addVethTo("h0", *m_devices, "d0");
        m_host->addAddress("h0", "10.77.0.1/24");
        m_devices->addAddress("d0", "10.77.0.2/24");
        m_devices->addAddress("d0", "10.77.0.3/24");
    }

    // A UDP socket that lives in the namespace, bound to the host address there.
    UniqueFd hostSocket() {
        auto inside = m_host->enter();
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, "10.77.0.1", &local.sin_addr);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            fd.reset();
        return fd;
    }

    std::unique_ptr<NetNamespace> m_host;
    std::unique_ptr<NetNamespace> m_devices;
};

std::set<std::string> collectReplies(int fd, std::chrono::milliseconds wait) {
    std::set<std::string> senders;
    pollfd pfd{fd, POLLIN, 0};
    while (::poll(&pfd, 1, int(wait.count())) == 1) {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        if (::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) <=
            0)
            break;
        EXPECT_EQ(ntohs(from.sin_port), kDevicePort);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        senders.insert(text);
        wait = 300ms;
    }
    return senders;
}

void sendGetall(int fd, const char* address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDevicePort);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    ASSERT_EQ(::sendto(fd, "GETALL", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 6);
}

TEST_F(DeviceBroadcastTest, BroadcastRequestIsAnsweredByEveryDeviceFromItsOwnAddress) {
    DeviceFleet fleet("10.77.0.2-10.77.0.3", {"--broadcast"}, {.netns = m_devices->name()});
    const UniqueFd host = hostSocket();
    ASSERT_TRUE(host);
    sendGetall(host.get(), "255.255.255.255");
    EXPECT_EQ(collectReplies(host.get(), 2000ms),
              (std::set<std::string>{"10.77.0.2", "10.77.0.3"}));
}

TEST_F(DeviceBroadcastTest, WithoutTheSwitchOnlyUnicastIsAnswered) {
    DeviceFleet fleet("10.77.0.2-10.77.0.3", {}, {.netns = m_devices->name()});
    const UniqueFd host = hostSocket();
    ASSERT_TRUE(host);
    sendGetall(host.get(), "255.255.255.255");
    EXPECT_TRUE(collectReplies(host.get(), 500ms).empty());
    sendGetall(host.get(), "10.77.0.3");
    EXPECT_EQ(collectReplies(host.get(), 2000ms), std::set<std::string>{"10.77.0.3"});
}

}  // namespace
