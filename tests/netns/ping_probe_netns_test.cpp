// The echo probe on real sockets, each test in a namespace of its own: its loopback
// sees no other test's echo traffic, and a scripted responder can stand in for the
// kernel's echo reply.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "support/captured_log.h"
#include "support/echo_responder.h"
#include "support/net_namespace.h"
#include "support/recording_message_box.h"
#include "support/test_paths.h"
#include "probe/icmp_echo.h"
#include "upgrade/ping_probe.h"
#include "upgrade/ping_reachability_probe.h"

using testnet::NetNamespace;

namespace {

using Clock = std::chrono::steady_clock;

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

class PingProbeNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_ns = std::make_unique<NetNamespace>("ping");
    }
    void sysctl(const std::string& setting) {
        auto r = m_ns->run({"sysctl", "-w", setting});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    std::unique_ptr<NetNamespace> m_ns;
    RecordingMessageBox m_boxes;
    CapturedLog m_log;
};

const std::string kFlagsAllSet = "\nping (ok:1): 1 \nsend (ok:1): 1 \nrecv (ok:1): 1 \n";

}  // namespace

TEST_F(PingProbeNetnsTest, RawSocketCountThreeOfLoopbackReceivesThree) {
    auto inside = m_ns->enter();
    PingProbe probe("", m_boxes, m_log.file());
    probe.keepOutput = 1;
    probe.Ping("127.0.0.1", 3);

    EXPECT_TRUE(probe.IsReachable());
    // No datagram sockets in a fresh namespace, no helper beside a test program.
    EXPECT_EQ(probe.usedPath(), IcmpPath::Raw);
    std::string expected = "\nPinging 127.0.0.1 ....\n";
    for (int i = 0; i < 3; ++i)
        expected +=
            "Ping 127.0.0.1: sendto return 40, datasize 40\n"
            "Ping 127.0.0.1: recvfrom 127.0.0.1 return 60, fromlen 16\n";
    expected +=
        "\nPing statistics for 127.0.0.1 \n"
        " Packets: Sent = 3,Received = 3, Lost = 0 ( 0% loss)\n" +
        kFlagsAllSet;
    EXPECT_EQ(m_log.text(), expected);
    EXPECT_TRUE(m_boxes.boxes().empty());
}

TEST_F(PingProbeNetnsTest, RequestsCarryTheirFieldsOnTheWire) {
    sysctl("net.ipv4.icmp_echo_ignore_all=1");
    auto inside = m_ns->enter();
    EchoResponder responder({Answer::Reply, Answer::Reply, Answer::Reply});
    PingProbe probe("", m_boxes, m_log.file());
    probe.keepOutput = 1;
    probe.Ping("127.0.0.1", 3);
    EXPECT_TRUE(probe.IsReachable()) << m_log.text();

    const auto seen = responder.seen();
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto& icmp = seen[i].icmp;
        ASSERT_EQ(icmp.size(), 40u);
        EXPECT_EQ(icmp[0], 8);
        EXPECT_EQ(icmp[1], 0);
        // The probe's own identifier (not the process id), the same in all its requests.
        EXPECT_EQ(GetLittleEndian16(&icmp[4]), GetLittleEndian16(&seen[0].icmp[4]));
        EXPECT_EQ(GetLittleEndian16(&icmp[6]), i);
        EXPECT_EQ(InternetChecksum(icmp.data(), icmp.size()), 0);
        EXPECT_EQ(std::string(icmp.begin() + 8, icmp.end()), std::string(32, 'A'));
    }
}

struct ScriptCase {
    const char* name;
    int count;
    std::vector<Answer> script;
    bool reachable;
    int received;
    std::vector<std::string> lines;   // each must appear in the log
    std::vector<std::string> absent;  // none of these may
};

// Each script on the probe's own raw socket and through the helper (as root), which must
// read the same datagrams the same way.
class PingProbeScriptTest
    : public PingProbeNetnsTest,
      public ::testing::WithParamInterface<std::tuple<ScriptCase, IcmpSocketChoice>> {};

TEST_P(PingProbeScriptTest, VerdictIsTheLastAttempts) {
    const auto& [c, choice] = GetParam();
    sysctl("net.ipv4.icmp_echo_ignore_all=1");
    auto inside = m_ns->enter();
    EchoResponder responder(c.script);
    PingProbe probe("", m_boxes, m_log.file());
    probe.keepOutput = 1;
    probe.setSocketChoice(choice);
    probe.setHelperPath(testpaths::kProbeBin);
    probe.Ping("127.0.0.1", c.count);
    const std::string log = m_log.text();

    EXPECT_EQ(probe.usedPath(),
              choice == IcmpSocketChoice::HelperOnly ? IcmpPath::Helper : IcmpPath::Raw);
    EXPECT_EQ(probe.IsReachable(), c.reachable) << log;
    EXPECT_EQ(probe.received(), c.received) << log;
    EXPECT_EQ(countOf(log, "sendto return 40"), std::size_t(c.count)) << log;
    for (const auto& line : c.lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const auto& line : c.absent)
        EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_TRUE(m_boxes.boxes().empty());
}

const std::string kLastUnanswered = "\nping (ok:1): 0 \nsend (ok:1): 1 \nrecv (ok:1): 0 \n";

INSTANTIATE_TEST_SUITE_P(
    Scripts, PingProbeScriptTest,
    ::testing::Combine(
        ::testing::Values(
            ScriptCase{"LastSilent",
                       3,
                       {Answer::Reply, Answer::Reply, Answer::Silent},
                       false,
                       2,
                       {"Request timed out.\n", "Received = 2, Lost = 1 (33% loss)",
                        "\nping (ok:1): 1 \nsend (ok:1): 1 \nrecv (ok:1): 0 \n"},
                       {}},
            ScriptCase{"OnlyLast",
                       3,
                       {Answer::Silent, Answer::Silent, Answer::Reply},
                       true,
                       1,
                       {"Received = 1, Lost = 2 (67% loss)", kFlagsAllSet},
                       {}},
            // Another program's reply from the device is said once and passed over; the
            // wait for ours goes on to its end.
            ScriptCase{"OtherId",
                       1,
                       {Answer::OtherId},
                       false,
                       0,
                       {"recvfrom 127.0.0.1 return 60, fromlen 16\nsomeone else's packet!\n"
                        "Request timed out.\n",
                        kLastUnanswered},
                       {}},
            ScriptCase{"OtherSequence",
                       1,
                       {Answer::OtherSequence},
                       false,
                       0,
                       {"someone else's packet!\nRequest timed out.\n", kLastUnanswered},
                       {}},
            ScriptCase{"ReplyThenOtherId",
                       2,
                       {Answer::Reply, Answer::OtherId},
                       false,
                       1,
                       {"someone else's packet!\nRequest timed out.\n",
                        "Received = 1, Lost = 1 (50% loss)", kLastUnanswered},
                       {}},
            ScriptCase{"Unreachable",
                       1,
                       {Answer::Unreachable},
                       false,
                       0,
                       {"non-echo type 3 recvd\n", "type 3 code 1 cksum ",
                        " id 0 seq 0\nRequest timed out.\n"},
                       {}},
            ScriptCase{"UnreachableThenReply",
                       1,
                       {Answer::UnreachableThenReply},
                       true,
                       1,
                       {"non-echo type 3 recvd\n", kFlagsAllSet},
                       {"Request timed out."}},
            // Shorter than an ICMP header: the socket's type filter drops it before we see it.
            ScriptCase{"Short", 1, {Answer::Short}, false, 0, {"Request timed out.\n"}, {}},
            // Another host's datagrams, a copy of the reply among them, are not the device's.
            ScriptCase{"ThirdHost",
                       1,
                       {Answer::ThirdHostTwice},
                       false,
                       0,
                       {"recvfrom 127.0.0.2 return 56, fromlen 16\nRequest timed out.\n"},
                       {"non-echo", "someone else's"}},
            ScriptCase{"OtherHostAnswersForASilentDevice",
                       1,
                       {Answer::OtherHostCopies},
                       false,
                       0,
                       {"recvfrom 127.0.0.2 return 60, fromlen 16\nRequest timed out.\n",
                        "Received = 0, Lost = 1 (100% loss)", kLastUnanswered},
                       {}},
            // Other hosts' ICMP messages reach a raw socket too: they do not hide the reply.
            ScriptCase{"OtherHostsNoise",
                       1,
                       {Answer::NoiseThenReply},
                       true,
                       1,
                       {"recvfrom 127.0.0.2 return 56", kFlagsAllSet},
                       {"non-echo"}},
            // A burst of foreign replies from the device itself hides neither its reply nor
            // its silence.
            ScriptCase{"ForeignFloodThenReply",
                       2,
                       {Answer::ForeignThenReply, Answer::ForeignThenReply},
                       true,
                       2,
                       {"Received = 2, Lost = 0 ( 0% loss)", kFlagsAllSet},
                       {"Request timed out."}},
            ScriptCase{"ForeignFloodFromASilentDevice",
                       1,
                       {Answer::ForeignFlood},
                       false,
                       0,
                       {"someone else's packet!\nRequest timed out.\n",
                        "Received = 0, Lost = 1 (100% loss)", kLastUnanswered},
                       {}},
            ScriptCase{"CountOne",
                       1,
                       {Answer::Reply},
                       true,
                       1,
                       {"Received = 1, Lost = 0 ( 0% loss)"},
                       {}}),
        ::testing::Values(IcmpSocketChoice::RawOnly, IcmpSocketChoice::HelperOnly)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == IcmpSocketChoice::HelperOnly ? "_Helper" : "_Raw");
    });

TEST_F(PingProbeNetnsTest, DatagramSocketWhenAllowed) {
    sysctl("net.ipv4.ping_group_range=0 2147483647");
    auto inside = m_ns->enter();
    PingProbe probe("", m_boxes, m_log.file());
    probe.keepOutput = 1;
    probe.setSocketChoice(IcmpSocketChoice::DatagramOnly);
    probe.Ping("127.0.0.1", 3);
    const std::string log = m_log.text();

    EXPECT_EQ(probe.usedPath(), IcmpPath::Datagram);
    EXPECT_TRUE(probe.IsReachable()) << log;
    // This socket strips the IP header; the length reads as a raw socket's all the same.
    EXPECT_EQ(countOf(log, "Ping 127.0.0.1: recvfrom 127.0.0.1 return 60, fromlen 16\n"), 3u)
        << log;
    EXPECT_NE(log.find("Received = 3, Lost = 0 ( 0% loss)"), std::string::npos) << log;
    EXPECT_TRUE(m_boxes.boxes().empty());
}

// Probes that send nothing: the verdict is unreachable and the log says why.
struct SendsNothingCase {
    const char* name;
    const char* sysctl;  // set in the namespace first, or nullptr
    IcmpSocketChoice socketChoice;
    const char* target;
    int count;
    std::vector<std::string> boxes;
    std::string log;
};

class PingProbeSendsNothingTest : public PingProbeNetnsTest,
                                  public ::testing::WithParamInterface<SendsNothingCase> {};

TEST_P(PingProbeSendsNothingTest, IsUnreachableWithItsLog) {
    const SendsNothingCase& c = GetParam();
    if (c.sysctl) sysctl(c.sysctl);
    auto inside = m_ns->enter();
    PingProbe probe("", m_boxes, m_log.file());
    probe.keepOutput = 1;
    probe.setSocketChoice(c.socketChoice);
    probe.Ping(c.target, c.count);

    EXPECT_FALSE(probe.IsReachable());
    EXPECT_EQ(m_log.text(), c.log);
    const auto boxes = m_boxes.boxes();
    ASSERT_EQ(boxes.size(), c.boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].text, c.boxes[i]);
        EXPECT_FALSE(boxes[i].caption.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PingProbeSendsNothingTest,
    ::testing::Values(
        // A fresh namespace allows no group the datagram socket ("1 0").
        SendsNothingCase{"NoSocketShowsTheBox",
                         "net.ipv4.ping_group_range=1 0",
                         IcmpSocketChoice::DatagramOnly,
                         "127.0.0.1",
                         3,
                         {"Error: sk == INVALID_SOCKET"},
                         "\nPinging 127.0.0.1 ....\n"
                         "Ping 127.0.0.1: sendto return -1, datasize 40\n"
                         "\nPing statistics for 127.0.0.1 \n"
                         " Packets: Sent = 3,Received = 0, Lost = 3 (100% loss)\n"
                         "\nping (ok:1): 0 \nsend (ok:1): 0 \nrecv (ok:1): 0 \n"},
        // No name server is reachable from inside, so the lookup fails at once.
        SendsNothingCase{"UnresolvableName",
                         nullptr,
                         IcmpSocketChoice::FirstAvailable,
                         "no-such-device.invalid",
                         2,
                         {},
                         "Unable to resolve addr no-such-device.invalid\n"
                         "\nPinging  ....\n"
                         "Ping 0.0.0.0: sendto return -1, datasize 40\n"
                         "\nPing statistics for  \n"
                         " Packets: Sent = 2,Received = 0, Lost = 2 (100% loss)\n"
                         "\nping (ok:1): 0 \nsend (ok:1): 0 \nrecv (ok:1): 0 \n"},
        SendsNothingCase{"CountZero",
                         nullptr,
                         IcmpSocketChoice::FirstAvailable,
                         "127.0.0.1",
                         0,
                         {},
                         "\nPinging 127.0.0.1 ....\n"
                         "\nPing statistics for 127.0.0.1 \n"
                         " Packets: Sent = 0,Received = 0, Lost = 0 ( 0% loss)\n"
                         "\nping (ok:1): 0 \nsend (ok:1): 0 \nrecv (ok:1): 0 \n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PingProbeNetnsTest, SilentAddressTimesOutAboutOnceASecond) {
    NetNamespace peer("silent");
    m_ns->addVethTo("h0", peer, "d0");
    m_ns->addAddress("h0", "10.77.0.1/24");
    // 10.77.0.2 is nobody: frames leave for a fixed MAC, nothing answers, no ARP error.
    m_ns->addNeighbour("h0", "10.77.0.2", "02:00:00:00:00:02");
    auto inside = m_ns->enter();

    PingReachabilityProbe reachability(m_boxes);
    const auto start = Clock::now();
    EXPECT_FALSE(reachability.isReachable("10.77.0.2", 2, m_log.file()));
    const auto elapsed = Clock::now() - start;
    const std::string log = m_log.text();
    EXPECT_EQ(countOf(log, "Request timed out.\n"), 2u) << log;
    EXPECT_NE(log.find("Received = 0, Lost = 2 (100% loss)"), std::string::npos) << log;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
    EXPECT_LT(elapsed, std::chrono::seconds(8));
}

// Two probes at once in one process: the one of a silent address took the other's replies
// (the identifier was the process id for both) and reported it reachable, 4 of 4.
TEST_F(PingProbeNetnsTest, TwoProbesAtOnceTakeOnlyTheirOwnReplies) {
    NetNamespace peer("silent2");
    m_ns->addVethTo("h0", peer, "d0");
    m_ns->addAddress("h0", "10.77.1.1/24");
    m_ns->addNeighbour("h0", "10.77.1.2", "02:00:00:00:00:02");
    auto inside = m_ns->enter();

    CapturedLog silentLog;
    RecordingMessageBox silentBoxes;
    PingProbe silent("", silentBoxes, silentLog.file());
    silent.keepOutput = 1;
    std::thread silentThread([&] { silent.Ping("10.77.1.2", 4); });
    PingProbe answered("", m_boxes, m_log.file());
    answered.keepOutput = 1;
    // Replies from 127.0.0.1 while the silent probe waits for its own.
    for (int round = 0; round < 4; ++round) answered.Ping("127.0.0.1", 4);
    silentThread.join();

    EXPECT_EQ(silent.usedPath(), IcmpPath::Raw);
    EXPECT_EQ(silent.received(), 0) << silentLog.text();
    EXPECT_FALSE(silent.IsReachable()) << silentLog.text();
    EXPECT_TRUE(answered.IsReachable()) << m_log.text();
    EXPECT_EQ(answered.received(), 4) << m_log.text();
}
