#include "reset/udp_reset_request_sender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/net_constants.h"
#include "app/socket_address.h"
#include "app/unique_fd.h"

namespace {

// This file's own loopback address.
constexpr char kDevice[] = "127.27.0.2";

std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

class UdpResetRequestSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_device.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(m_device.valid());
        in_addr address{};
        ASSERT_EQ(::inet_pton(AF_INET, kDevice, &address), 1);
        const sockaddr_in at = SocketAddress(ntohl(address.s_addr), kDevicePort);
        ASSERT_EQ(::bind(m_device.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0)
            << std::strerror(errno);
    }

    // The next datagram, or "" when none comes within waitMs.
    std::string receive(sockaddr_in& from, int waitMs = 2000) {
        pollfd ready{m_device.get(), POLLIN, 0};
        if (::poll(&ready, 1, waitMs) != 1) return {};
        char buffer[256];
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(m_device.get(), buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        return got < 0 ? std::string() : std::string(buffer, std::size_t(got));
    }

    UniqueFd m_device;
};

TEST_F(UdpResetRequestSenderTest, EachRequestIsExactlyItsBytesFromAFreshSocketClosedAfterwards) {
    UdpResetRequestSender sender;
    const std::size_t before = OpenDescriptors();
    sender.send(kDevice, ResetRequest::First);
    EXPECT_EQ(OpenDescriptors(), before);
    sender.send(kDevice, ResetRequest::Second);
    EXPECT_EQ(OpenDescriptors(), before);

    sockaddr_in from{};
    EXPECT_EQ(receive(from), std::string("KVDREQFIRST", 11));
    // Not bound: the system's ephemeral port, never the one discovery speaks from.
    EXPECT_NE(ntohs(from.sin_port), kLocalPort);
    EXPECT_NE(ntohs(from.sin_port), 0);
    EXPECT_EQ(receive(from), std::string("KVDREQSECOND", 12));
    EXPECT_NE(ntohs(from.sin_port), kLocalPort);
    EXPECT_EQ(receive(from, 200), "");
}

TEST_F(UdpResetRequestSenderTest, TextThatIsNoAddressSendsNothing) {
    UdpResetRequestSender sender;
    const std::size_t before = OpenDescriptors();
    sender.send("127.27.0", ResetRequest::First);
    sender.send("", ResetRequest::Second);
    EXPECT_EQ(OpenDescriptors(), before);
    sockaddr_in from{};
    EXPECT_EQ(receive(from, 200), "");
}

TEST(ResetRequestPayloadTest, IsTheSystemsBytesWithoutTerminator) {
    EXPECT_EQ(ResetRequestPayload(ResetRequest::First), std::string_view("KVDREQFIRST"));
    EXPECT_EQ(ResetRequestPayload(ResetRequest::First).size(), 11u);
    EXPECT_EQ(ResetRequestPayload(ResetRequest::Second), std::string_view("KVDREQSECOND"));
    EXPECT_EQ(ResetRequestPayload(ResetRequest::Second).size(), 12u);
}

}  // namespace
