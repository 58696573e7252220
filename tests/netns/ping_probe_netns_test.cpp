// The echo probe on real sockets, each test in a namespace of its own: its loopback
// sees no other test's echo traffic, and a scripted responder can stand in for the
// kernel's echo reply.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/unique_fd.h"
#include "support/captured_log.h"
#include "support/net_namespace.h"
#include "support/recording_message_box.h"
#include "upgrade/icmp_echo.h"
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

in_addr addressOf(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return a;
}

// What the responder does with the n-th echo request it sees.
enum class Answer {
    Reply,           // a proper echo reply
    Silent,          // nothing
    OtherId,         // an echo reply with another identifier
    OtherSequence,   // an echo reply with a sequence number not sent
    Unreachable,     // destination unreachable (host), quoting the request
    Short,           // a 4-byte ICMP message
    ThirdHostTwice,  // from 127.0.0.2: first an unreachable, then a proper reply
    NoiseThenReply,  // from 127.0.0.2: two unreachables; then the proper reply from the target
};

struct SeenRequest {
    std::vector<std::uint8_t> icmp;
};

// Answers echo requests by script, in place of the kernel (whose replies are switched
// off). Build it inside the namespace: its sockets belong to the namespace it is made in.
class EchoResponder {
public:
    explicit EchoResponder(std::vector<Answer> script) : m_script(std::move(script)) {
        m_socket.reset(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
        m_thirdHost.reset(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
        if (!m_socket || !m_thirdHost) throw std::runtime_error("responder sockets");
        icmp_filter onlyRequests{~(1u << ICMP_ECHO)};
        ::setsockopt(m_socket.get(), SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests);
        icmp_filter nothing{~0u};
        ::setsockopt(m_thirdHost.get(), SOL_RAW, ICMP_FILTER, &nothing, sizeof nothing);
        sockaddr_in third{};
        third.sin_family = AF_INET;
        third.sin_addr = addressOf("127.0.0.2");
        if (::bind(m_thirdHost.get(), reinterpret_cast<sockaddr*>(&third), sizeof third) != 0)
            throw std::runtime_error("responder bind");
        m_thread = std::thread([this] { loop(); });
    }
    ~EchoResponder() {
        m_stop = true;
        m_thread.join();
    }

    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    void sendIcmp(int fd, std::vector<std::uint8_t> icmp, const sockaddr_in& to) {
        PutLittleEndian16(&icmp[2], 0);
        PutLittleEndian16(&icmp[2], InternetChecksum(icmp.data(), icmp.size()));
        ::sendto(fd, icmp.data(), icmp.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }

    void loop() {
        std::size_t next = 0;
        while (!m_stop) {
            pollfd p{m_socket.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[1500];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(m_socket.get(), buf, sizeof buf, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 20) continue;
            const std::size_t header = 4 * (buf[0] & 0x0F);
            if (std::size_t(n) < header + 8 || buf[header] != ICMP_ECHO) continue;
            std::vector<std::uint8_t> request(buf + header, buf + n);
            {
                std::lock_guard lock(m_mutex);
                m_seen.push_back({request});
            }
            const Answer answer = next < m_script.size() ? m_script[next] : Answer::Silent;
            ++next;
            std::vector<std::uint8_t> reply = request;
            reply[0] = ICMP_ECHOREPLY;
            std::vector<std::uint8_t> unreachable = {
                ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0, 0, 0, 0, 0, 0};
            unreachable.insert(unreachable.end(), buf, buf + header + 8);
            switch (answer) {
                case Answer::Reply:
                    sendIcmp(m_socket.get(), reply, from);
                    break;
                case Answer::Silent:
                    break;
                case Answer::OtherId:
                    reply[4] ^= 0xFF;
                    sendIcmp(m_socket.get(), reply, from);
                    break;
                case Answer::OtherSequence:
                    reply[7] ^= 0x80;
                    sendIcmp(m_socket.get(), reply, from);
                    break;
                case Answer::Unreachable:
                    sendIcmp(m_socket.get(), unreachable, from);
                    break;
                case Answer::Short:
                    sendIcmp(m_socket.get(), {ICMP_ECHOREPLY, 0, 0, 0}, from);
                    break;
                case Answer::ThirdHostTwice:
                    sendIcmp(m_thirdHost.get(), unreachable, from);
                    sendIcmp(m_thirdHost.get(), reply, from);
                    break;
                case Answer::NoiseThenReply:
                    sendIcmp(m_thirdHost.get(), unreachable, from);
                    sendIcmp(m_thirdHost.get(), unreachable, from);
                    sendIcmp(m_socket.get(), reply, from);
                    break;
            }
        }
    }

    std::vector<Answer> m_script;
    UniqueFd m_socket;
    UniqueFd m_thirdHost;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;
    std::thread m_thread;
};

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
    EXPECT_FALSE(probe.usedDatagramSocket());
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

class PingProbeScriptTest : public PingProbeNetnsTest,
                            public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(PingProbeScriptTest, VerdictIsTheLastAttempts) {
    const ScriptCase& c = GetParam();
    sysctl("net.ipv4.icmp_echo_ignore_all=1");
    auto inside = m_ns->enter();
    EchoResponder responder(c.script);
    PingProbe probe("", m_boxes, m_log.file());
    probe.keepOutput = 1;
    probe.Ping("127.0.0.1", c.count);
    const std::string log = m_log.text();

    EXPECT_EQ(probe.IsReachable(), c.reachable) << log;
    EXPECT_EQ(probe.received(), c.received) << log;
    EXPECT_EQ(countOf(log, "sendto return 40"), std::size_t(c.count)) << log;
    for (const auto& line : c.lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const auto& line : c.absent)
        EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, PingProbeScriptTest,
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
        ScriptCase{
            "OtherId",
            1,
            {Answer::OtherId},
            false,
            0,
            {"someone else's packet!\n", "\nping (ok:1): 0 \nsend (ok:1): 1 \nrecv (ok:1): 1 \n"},
            {}},
        ScriptCase{
            "OtherSequence",
            1,
            {Answer::OtherSequence},
            false,
            0,
            {"someone else's packet!\n", "\nping (ok:1): 0 \nsend (ok:1): 1 \nrecv (ok:1): 1 \n"},
            {}},
        // Every examination starts from pingOk 0: a later foreign reply undoes an earlier good one.
        ScriptCase{"ReplyThenOtherId",
                   2,
                   {Answer::Reply, Answer::OtherId},
                   false,
                   1,
                   {"someone else's packet!\n", "Received = 1, Lost = 1 (50% loss)",
                    "\nping (ok:1): 0 \nsend (ok:1): 1 \nrecv (ok:1): 1 \n"},
                   {}},
        ScriptCase{"Unreachable",
                   1,
                   {Answer::Unreachable},
                   false,
                   0,
                   {"non-echo type 3 recvd\n", "type 3 code 1 cksum ", " id 0 seq 0\n"},
                   {}},
        // Shorter than an ICMP header: the socket's type filter drops it before we see it.
        ScriptCase{"Short", 1, {Answer::Short}, false, 0, {"Request timed out.\n"}, {}},
        // The first datagram came from elsewhere: the next is examined, whoever sent it.
        ScriptCase{"ThirdHost",
                   1,
                   {Answer::ThirdHostTwice},
                   true,
                   1,
                   {"recvfrom 127.0.0.2 return 56", kFlagsAllSet},
                   {"non-echo"}},
        // Other hosts' ICMP messages reach a raw socket too: they do not hide the reply.
        ScriptCase{"OtherHostsNoise",
                   1,
                   {Answer::NoiseThenReply},
                   true,
                   1,
                   {"recvfrom 127.0.0.2 return 56", kFlagsAllSet},
                   {"non-echo"}},
        ScriptCase{
            "CountOne", 1, {Answer::Reply}, true, 1, {"Received = 1, Lost = 0 ( 0% loss)"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PingProbeNetnsTest, DatagramSocketWhenAllowed) {
    sysctl("net.ipv4.ping_group_range=0 2147483647");
    auto inside = m_ns->enter();
    PingProbe probe("", m_boxes, m_log.file());
    probe.keepOutput = 1;
    probe.setSocketChoice(IcmpSocketChoice::DatagramOnly);
    probe.Ping("127.0.0.1", 3);
    const std::string log = m_log.text();

    EXPECT_TRUE(probe.usedDatagramSocket());
    EXPECT_TRUE(probe.IsReachable()) << log;
    // No IP header on this socket: the reply is the 40-byte ICMP message itself.
    EXPECT_EQ(countOf(log, "Ping 127.0.0.1: recvfrom 127.0.0.1 return 40, fromlen 16\n"), 3u)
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
                         IcmpSocketChoice::RawThenDatagram,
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
                         IcmpSocketChoice::RawThenDatagram,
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

    EXPECT_FALSE(silent.usedDatagramSocket());
    EXPECT_EQ(silent.received(), 0) << silentLog.text();
    EXPECT_FALSE(silent.IsReachable()) << silentLog.text();
    EXPECT_TRUE(answered.IsReachable()) << m_log.text();
    EXPECT_EQ(answered.received(), 4) << m_log.text();
}
