// The probe's three ways to send ICMP echo (the datagram socket, the helper beside the
// program, a raw socket of its own) write the same commentary, word for word, for a device
// that answers and for one that is silent; and they are tried in that order.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/capable_probe_copy.h"
#include "support/captured_log.h"
#include "support/net_namespace.h"
#include "support/recording_message_box.h"
#include "support/test_paths.h"
#include "upgrade/ping_probe.h"

using testnet::NetNamespace;

namespace {

constexpr char kSilent[] = "10.77.10.2";

const std::string kReachableCommentary =
    "\nPinging 127.0.0.1 ....\n"
    "Ping 127.0.0.1: sendto return 40, datasize 40\n"
    "Ping 127.0.0.1: recvfrom 127.0.0.1 return 60, fromlen 16\n"
    "Ping 127.0.0.1: sendto return 40, datasize 40\n"
    "Ping 127.0.0.1: recvfrom 127.0.0.1 return 60, fromlen 16\n"
    "\nPing statistics for 127.0.0.1 \n"
    " Packets: Sent = 2,Received = 2, Lost = 0 ( 0% loss)\n"
    "\nping (ok:1): 1 \nsend (ok:1): 1 \nrecv (ok:1): 1 \n";

const std::string kSilentCommentary =
    "\nPinging 10.77.10.2 ....\n"
    "Ping 10.77.10.2: sendto return 40, datasize 40\n"
    "Ping 10.77.10.2: recvfrom 0.0.0.0 return -1, fromlen 16\n"
    "Request timed out.\n"
    "\nPing statistics for 10.77.10.2 \n"
    " Packets: Sent = 1,Received = 0, Lost = 1 (100% loss)\n"
    "\nping (ok:1): 0 \nsend (ok:1): 1 \nrecv (ok:1): 0 \n";

class PingProbePathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_ns = std::make_unique<NetNamespace>("paths");
        m_peer = std::make_unique<NetNamespace>("pathsil");
        m_ns->addVethTo("h0", *m_peer, "d0");
        m_ns->addAddress("h0", "10.77.10.1/24");
        // Nobody has it: frames leave for a fixed MAC, nothing answers, no ARP error.
        m_ns->addNeighbour("h0", kSilent, "02:00:00:00:00:02");
    }

    void allowDatagramSockets(bool allow) {
        const auto r = m_ns->run(
            {"sysctl", "-w",
             allow ? "net.ipv4.ping_group_range=0 2147483647" : "net.ipv4.ping_group_range=1 0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // The commentary of one probe, after checking the way it took.
    std::string commentary(IcmpSocketChoice choice, IcmpPath expected, const std::string& target,
                           int count, const std::string& helper = testpaths::kProbeBin) {
        auto inside = m_ns->enter();
        RecordingMessageBox boxes;
        CapturedLog log;
        PingProbe probe("", boxes, log.file());
        probe.keepOutput = 1;
        probe.setSocketChoice(choice);
        probe.setHelperPath(helper);
        probe.Ping(target, count);
        EXPECT_EQ(probe.usedPath(), expected) << target;
        EXPECT_TRUE(boxes.boxes().empty());
        return log.text();
    }

    std::unique_ptr<NetNamespace> m_ns;
    std::unique_ptr<NetNamespace> m_peer;
};

struct Way {
    const char* name;
    IcmpSocketChoice choice;
    IcmpPath path;
};

TEST_F(PingProbePathsTest, EveryWaySaysTheSameOfAnAnsweringAndASilentDevice) {
    allowDatagramSockets(true);
    for (const Way& way : {Way{"datagram", IcmpSocketChoice::DatagramOnly, IcmpPath::Datagram},
                           Way{"helper", IcmpSocketChoice::HelperOnly, IcmpPath::Helper},
                           Way{"raw", IcmpSocketChoice::RawOnly, IcmpPath::Raw}}) {
        SCOPED_TRACE(way.name);
        EXPECT_EQ(commentary(way.choice, way.path, "127.0.0.1", 2), kReachableCommentary);
        EXPECT_EQ(commentary(way.choice, way.path, kSilent, 1), kSilentCommentary);
    }
}

TEST_F(PingProbePathsTest, TheDatagramSocketComesFirstThenTheHelperThenTheRawSocket) {
    allowDatagramSockets(true);
    EXPECT_EQ(commentary(IcmpSocketChoice::FirstAvailable, IcmpPath::Datagram, "127.0.0.1", 2),
              kReachableCommentary);
    allowDatagramSockets(false);
    EXPECT_EQ(commentary(IcmpSocketChoice::FirstAvailable, IcmpPath::Helper, "127.0.0.1", 2),
              kReachableCommentary);
    EXPECT_EQ(commentary(IcmpSocketChoice::FirstAvailable, IcmpPath::Raw, "127.0.0.1", 2,
                         "/nonexistent/korvadesk-probe"),
              kReachableCommentary);
}

// As the package has it: korvadesk-cli with no right of its own, the helper beside it with
// cap_net_raw, run by a user whose group may not open datagram sockets.
TEST_F(PingProbePathsTest, AUserWithoutTheRightProbesThroughTheHelperBesideTheCli) {
    CapableProbeCopy copy(true);
    if (!copy.whyNot().empty()) GTEST_SKIP() << copy.whyNot();
    allowDatagramSockets(false);
    const auto answered = m_ns->run(AsNobody({copy.cli(), "ping", "127.0.0.1", "--count", "2"}));
    EXPECT_EQ(answered.exitCode, 0) << answered.err;
    EXPECT_EQ(answered.out, kReachableCommentary);
    EXPECT_EQ(answered.err, "");
    const auto silent = m_ns->run(AsNobody({copy.cli(), "ping", kSilent, "--count", "1"}));
    EXPECT_EQ(silent.exitCode, 1) << silent.err;
    EXPECT_EQ(silent.out, kSilentCommentary);
    EXPECT_EQ(silent.err, "");
}

}  // namespace
