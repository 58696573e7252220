// korvadesk-cli reset with Ctrl-C while its first probe waits for the device's echo
// reply: host (10.112.0.1) --veth-- device (10.112.0.2). The device's kernel answers no
// echo here; a responder of the test does, and interrupts the CLI before it answers.

#include <gtest/gtest.h>

#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "app/unique_fd.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"
#include "probe/icmp_echo.h"

using testnet::ChildProcess;
using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace {

constexpr char kDevice[] = "10.112.0.2";
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;

// Answers each echo request that reaches the namespace it runs in, late: beforeReply
// runs first, then the reply goes out after delay.
class LateEchoResponder {
public:
    LateEchoResponder(const NetNamespace& ns, std::function<void()> beforeReply,
                      std::chrono::milliseconds delay)
        : m_beforeReply(std::move(beforeReply)), m_delay(delay) {
        auto inside = ns.enter();
        m_socket.reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
        if (!m_socket) throw std::runtime_error("responder socket");
        icmp_filter onlyRequests{~(1u << kEchoRequest)};
        ::setsockopt(m_socket.get(), SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests);
        m_thread = std::thread([this] { loop(); });
    }
    ~LateEchoResponder() {
        m_stop = true;
        m_thread.join();
    }

    int requests() const { return m_requests; }

private:
    void loop() {
        std::uint8_t packet[1500];
        while (!m_stop) {
            pollfd ready{m_socket.get(), POLLIN, 0};
            if (::poll(&ready, 1, 20) != 1) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(m_socket.get(), packet, sizeof packet, 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 20) continue;
            const std::size_t header = std::size_t(packet[0] & 0x0f) * 4;
            if (std::size_t(got) < header + 8 || packet[header] != kEchoRequest) continue;
            ++m_requests;
            m_beforeReply();
            std::this_thread::sleep_for(m_delay);
            std::uint8_t* icmp = packet + header;
            const std::size_t icmpLength = std::size_t(got) - header;
            icmp[0] = kEchoReply;
            icmp[2] = icmp[3] = 0;
            const std::uint16_t sum = InternetChecksum(icmp, icmpLength);
            std::memcpy(icmp + 2, &sum, sizeof sum);
            ::sendto(m_socket.get(), icmp, icmpLength, 0, reinterpret_cast<sockaddr*>(&from),
                     sizeof from);
        }
    }

    UniqueFd m_socket;
    std::function<void()> m_beforeReply;
    std::chrono::milliseconds m_delay;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

class ResetCliFirstProbeNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_host = std::make_unique<NetNamespace>("rfh");
        m_deviceNs = std::make_unique<NetNamespace>("rfd");
        m_host->addVethTo("h0", *m_deviceNs, "d0");
        m_host->addAddress("h0", "10.112.0.1/24");
        m_deviceNs->addAddress("d0", std::string(kDevice) + "/24");
        const auto r = m_deviceNs->run({"sysctl", "-w", "net.ipv4.icmp_echo_ignore_all=1"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        DeviceFleet::Options options;
        options.netns = m_deviceNs->name();
        m_device = std::make_unique<DeviceFleet>(kDevice, std::vector<std::string>{}, options);
    }

    std::unique_ptr<NetNamespace> m_host;
    std::unique_ptr<NetNamespace> m_deviceNs;
    std::unique_ptr<DeviceFleet> m_device;
};

TEST_F(ResetCliFirstProbeNetnsTest, CtrlCDuringTheFirstProbeSendsNoRequestAndExitsCancelled) {
    std::atomic<pid_t> cliPid{0};
    // The CLI is interrupted while its first probe waits; the reply then still comes in
    // time, so the device counts as answering.
    LateEchoResponder responder(
        *m_deviceNs,
        [&] {
            // The request may come before spawn() has returned the pid.
            for (int i = 0; i < 200 && cliPid == 0; ++i) std::this_thread::sleep_for(10ms);
            if (const pid_t pid = cliPid.load()) ::kill(pid, SIGINT);
        },
        300ms);
    const std::string command =
        std::string("exec ") + testpaths::kCliBin + " reset " + kDevice + " </dev/null 2>&1";
    auto cli = m_host->spawn({"sh", "-c", command});
    cliPid = cli->pid();

    EXPECT_EQ(cli->waitForExit(10s), 2) << cli->output();
    EXPECT_EQ(responder.requests(), 1);
    // Before the first request there is nothing to ask and nothing to report.
    EXPECT_EQ(cli->output(), "");
    EXPECT_TRUE(m_device->resetDatagrams(kDevice, 1, 500ms).empty());
}

}  // namespace
