// The lines between the probe and its helper: every step survives the trip, and whatever
// a broken or foreign program might write is refused rather than half read.

#include "probe/probe_helper_protocol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_case_name.h"

namespace {

in_addr addressOf(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return a;
}

EchoEvent sent(std::uint16_t sequence, long result, EchoStatus status) {
    EchoEvent e;
    e.kind = EchoEvent::Kind::Sent;
    e.sequence = sequence;
    e.result = result;
    e.status = status;
    return e;
}
EchoEvent received(long result, const char* source) {
    EchoEvent e;
    e.kind = EchoEvent::Kind::Received;
    e.result = result;
    e.source = addressOf(source);
    e.fromLength = 16;
    return e;
}
EchoEvent passed(EchoReplyKind kind) {
    EchoEvent e;
    e.kind = EchoEvent::Kind::PassedOver;
    e.examination = {kind, 3, 1, 0xBEEF, 0xFFFF, 7};
    return e;
}
EchoEvent waitEnded(EchoStatus status) {
    EchoEvent e;
    e.kind = EchoEvent::Kind::WaitEnded;
    e.status = status;
    return e;
}

}  // namespace

TEST(ProbeHelperProtocol, EveryStepReadsBackAsItWasWritten) {
    const std::vector<std::pair<EchoEvent, std::string>> steps = {
        {sent(0, 40, EchoStatus::Ok), "sent 0 40 ok"},
        {sent(65535, -1, EchoStatus::TimedOut), "sent 65535 -1 timeout"},
        {sent(2, -1, EchoStatus::Failed), "sent 2 -1 error"},
        {received(60, "10.77.0.2"), "received 60 10.77.0.2 16"},
        {received(-1, "0.0.0.0"), "received -1 0.0.0.0 16"},
        {passed(EchoReplyKind::NotEcho), "passed other-type 3 1 48879 65535 7"},
        {passed(EchoReplyKind::Foreign), "passed foreign 3 1 48879 65535 7"},
        {passed(EchoReplyKind::TooShort), "passed short 3 1 48879 65535 7"},
        {waitEnded(EchoStatus::Ok), "wait reply"},
        {waitEnded(EchoStatus::TimedOut), "wait timeout"},
        {waitEnded(EchoStatus::Failed), "wait error"},
    };
    for (const auto& [event, line] : steps) {
        EXPECT_EQ(FormatEchoEvent(event), line);
        const auto back = ParseEchoEvent(line);
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(FormatEchoEvent(*back), line);
        EXPECT_EQ(back->kind, event.kind);
        EXPECT_EQ(back->result, event.result);
        EXPECT_EQ(back->status, event.status);
        EXPECT_EQ(back->source.s_addr, event.source.s_addr);
        EXPECT_EQ(back->examination.kind, event.examination.kind);
        EXPECT_EQ(back->examination.checksum, event.examination.checksum);
    }
    EXPECT_EQ(FormatHelperOpen(513, EchoTimeoutOptions::Set), "open 513 ok");
    EXPECT_EQ(ParseHelperOpen("open 513 ok"), EchoTimeoutOptions::Set);
    EXPECT_EQ(ParseHelperOpen("open 0 recv-timeout-failed"), EchoTimeoutOptions::ReceiveFailed);
    EXPECT_EQ(ParseHelperOpen("open 65535 send-timeout-failed"), EchoTimeoutOptions::SendFailed);
}

struct BadLine {
    std::string name;
    std::string line;
};

class ProbeHelperBadLineTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(ProbeHelperBadLineTest, IsRefused) {
    EXPECT_FALSE(ParseEchoEvent(GetParam().line).has_value()) << GetParam().line;
    EXPECT_FALSE(ParseHelperOpen(GetParam().line).has_value()) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProbeHelperBadLineTest,
    ::testing::Values(
        BadLine{"empty", ""}, BadLine{"unknown word", "reply 0 40 ok"},
        BadLine{"missing field", "sent 0 40"}, BadLine{"extra field", "wait reply x"},
        BadLine{"double space", "sent 0  40 ok"}, BadLine{"trailing space", "wait reply "},
        BadLine{"leading space", " wait reply"}, BadLine{"carriage return", "wait reply\r"},
        BadLine{"sent ok but -1", "sent 0 -1 ok"},
        BadLine{"sent bytes but failed", "sent 0 40 error"},
        BadLine{"sequence too large", "sent 65536 40 ok"},
        BadLine{"negative zero", "sent 0 -0 timeout"}, BadLine{"leading zero", "sent 01 40 ok"},
        BadLine{"plus sign", "received +60 127.0.0.1 16"},
        BadLine{"result too negative", "received -2 127.0.0.1 16"},
        BadLine{"name for address", "received 60 localhost 16"},
        BadLine{"short address", "received 60 127.1 16"},
        BadLine{"address with a NUL", std::string("received 60 127.0.0.1\0 16", 25)},
        BadLine{"type above a byte", "passed foreign 256 0 0 0 0"},
        BadLine{"unknown kind", "passed ours 0 0 0 0 0"}, BadLine{"wait ok", "wait ok"},
        BadLine{"open alone", "open"}, BadLine{"open without timeouts", "open 1"},
        BadLine{"open huge identifier", "open 65536 ok"},
        BadLine{"open unknown word", "open 1 fine"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST(ProbeHelperProtocol, TranscriptOrderIsThatOfAnExchange) {
    // Count 2: a reply, then a timed-out send; nothing may follow.
    EchoTranscriptOrder order(2);
    EXPECT_FALSE(order.accept(received(60, "127.0.0.1")));
    EXPECT_FALSE(order.accept(sent(1, 40, EchoStatus::Ok)));  // sequences start at 0
    EXPECT_TRUE(order.accept(sent(0, 40, EchoStatus::Ok)));
    EXPECT_FALSE(order.accept(waitEnded(EchoStatus::Ok)));  // the first receive comes first
    EXPECT_TRUE(order.accept(received(60, "127.0.0.1")));
    EXPECT_TRUE(order.accept(passed(EchoReplyKind::Foreign)));
    EXPECT_FALSE(order.accept(passed(EchoReplyKind::Foreign)));  // one per wait
    EXPECT_TRUE(order.accept(waitEnded(EchoStatus::Ok)));
    EXPECT_FALSE(order.ended());
    EXPECT_TRUE(order.accept(sent(1, -1, EchoStatus::TimedOut)));
    EXPECT_TRUE(order.ended());
    EXPECT_FALSE(order.accept(sent(2, 40, EchoStatus::Ok)));  // more than the count

    // A failure ends it early.
    EchoTranscriptOrder failing(5);
    EXPECT_TRUE(failing.accept(sent(0, -1, EchoStatus::Failed)));
    EXPECT_TRUE(failing.ended());
    EXPECT_TRUE(EchoTranscriptOrder(0).ended());
}

struct ArgumentCase {
    std::string name;
    std::string text;
    bool target;  // taken as a target
    bool count;   // taken as a count
};

class ProbeHelperArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ProbeHelperArgumentTest, OnlyUnicastDottedQuadsAndBoundedCounts) {
    const ArgumentCase& c = GetParam();
    EXPECT_EQ(ParseEchoTargetArgument(c.text).has_value(), c.target);
    EXPECT_EQ(ParseEchoCountArgument(c.text).has_value(), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ProbeHelperArgumentTest,
    ::testing::Values(ArgumentCase{"loopback", "127.0.0.1", true, false},
                      ArgumentCase{"lowest", "1.0.0.0", true, false},
                      ArgumentCase{"highest", "223.255.255.254", true, false},
                      // A subnet's broadcast address: the kernel refuses to send there.
                      ArgumentCase{"subnet_broadcast", "192.168.1.255", true, false},
                      ArgumentCase{"unspecified", "0.0.0.0", false, false},
                      ArgumentCase{"this_network", "0.255.0.1", false, false},
                      ArgumentCase{"multicast", "224.0.0.0", false, false},
                      ArgumentCase{"broadcast", "255.255.255.255", false, false},
                      ArgumentCase{"leading_zeros", "127.000.0.1", false, false},
                      ArgumentCase{"trailing_space", "127.0.0.1 ", false, false},
                      ArgumentCase{"one", "1", false, true},
                      ArgumentCase{"bound", "32767", false, true},
                      ArgumentCase{"above_bound", "32768", false, false},
                      ArgumentCase{"zero", "0", false, false},
                      ArgumentCase{"negative", "-1", false, false},
                      ArgumentCase{"octal_looking", "007", false, false},
                      ArgumentCase{"empty", "", false, false}),
    [](const auto& info) { return TestCaseName(info.param.name); });
