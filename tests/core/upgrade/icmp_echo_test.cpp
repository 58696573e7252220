#include "probe/icmp_echo.h"

#include <gtest/gtest.h>

#include <vector>

#include "upgrade/ping_probe.h"

TEST(InternetChecksum, MatchesTheRfc1071Example) {
    // RFC 1071, 3: the words 0001 f203 f4f5 f6f7 sum to ddf2, checksum 220d (in that byte order).
    const std::uint8_t data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    std::uint8_t stored[2];
    PutLittleEndian16(stored, InternetChecksum(data, sizeof data));
    EXPECT_EQ(stored[0], 0x22);
    EXPECT_EQ(stored[1], 0x0d);
}

TEST(InternetChecksum, AddsAnOddLastByteAndFoldsCarries) {
    const std::uint8_t odd[] = {0xff, 0xff, 0xff, 0xff, 0x01};
    // ffff + ffff + 0001 = 1ffff -> fold: ffff + 1 = 10000 -> 0001 -> ~ = fffe.
    EXPECT_EQ(InternetChecksum(odd, sizeof odd), 0xfffe);
    const std::uint8_t one[] = {0x12};
    EXPECT_EQ(InternetChecksum(one, 1), std::uint16_t(~0x0012));
    EXPECT_EQ(InternetChecksum(nullptr, 0), 0xffff);
}

TEST(EchoRequest, HasTheFixedLayoutAndAValidChecksum) {
    const EchoRequest packet = BuildEchoRequest(0x1234, 0x0102);
    ASSERT_EQ(packet.size(), 40u);
    EXPECT_EQ(packet[0], 8);
    EXPECT_EQ(packet[1], 0);
    // Identifier and sequence least significant byte first.
    EXPECT_EQ(packet[4], 0x34);
    EXPECT_EQ(packet[5], 0x12);
    EXPECT_EQ(packet[6], 0x02);
    EXPECT_EQ(packet[7], 0x01);
    for (std::size_t i = 8; i < 40; ++i) EXPECT_EQ(packet[i], 'A') << i;
    // A message that carries its own checksum sums to zero.
    EXPECT_EQ(InternetChecksum(packet.data(), packet.size()), 0);

    // Known value: 08 00 [cs] 34 12 02 01 + 32 x 41. Word sum (LE words):
    // 0x0008 + 0x1234 + 0x0102 + 16 * 0x4141 = 0x4274e -> 0x2752 -> ~ = 0xd8ad.
    EXPECT_EQ(GetLittleEndian16(&packet[2]), 0xd8ad);
}

// A reply as received on the raw socket (a 20-byte IPv4 header, or 24 with options) or on
// the datagram socket (no header), with its identifier and sequence.
std::vector<std::uint8_t> Received(std::size_t headerBytes, std::uint8_t type, std::uint16_t id,
                                   std::uint16_t sequence) {
    std::vector<std::uint8_t> out(headerBytes, 0);
    if (headerBytes) out[0] = std::uint8_t(0x40 | (headerBytes / 4));
    const EchoRequest request = BuildEchoRequest(id, sequence);
    out.insert(out.end(), request.begin(), request.end());
    out[headerBytes] = type;
    return out;
}

struct ExamineCase {
    const char* name;
    std::vector<std::uint8_t> datagram;
    bool withIpHeader;
    std::uint32_t sentCount;  // the probe's identifier is 0x1234
    EchoReplyKind kind;
};

void PrintTo(const ExamineCase& c, std::ostream* out) {
    *out << c.name;
}

class ExamineEchoReplyTest : public ::testing::TestWithParam<ExamineCase> {};

TEST_P(ExamineEchoReplyTest, TakesOnlyRepliesToItsOwnRequests) {
    const ExamineCase& c = GetParam();
    // Exactly the datagram's bytes, so that a sanitizer sees any read past them.
    std::vector<std::uint8_t> exact(c.datagram);
    const EchoReplyExamination got =
        ExamineEchoReply(exact.data(), exact.size(), c.withIpHeader, 0x1234, c.sentCount);
    EXPECT_EQ(got.kind, c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExamineEchoReplyTest,
    ::testing::Values(
        ExamineCase{"Ours", Received(20, 0, 0x1234, 2), true, 3, EchoReplyKind::Ours},
        ExamineCase{"OursWithIpOptions", Received(24, 0, 0x1234, 0), true, 1, EchoReplyKind::Ours},
        ExamineCase{"OursOnTheDatagramSocket", Received(0, 0, 0x1234, 0), false, 1,
                    EchoReplyKind::Ours},
        // Another probe of this process: the identifier was the process id for all of them.
        ExamineCase{"OtherIdentifier", Received(20, 0, 0x1235, 0), true, 1, EchoReplyKind::Foreign},
        ExamineCase{"SequenceNotYetSent", Received(20, 0, 0x1234, 3), true, 3,
                    EchoReplyKind::Foreign},
        ExamineCase{"NothingSentYet", Received(20, 0, 0x1234, 0), true, 0, EchoReplyKind::Foreign},
        ExamineCase{"SequenceWrappedAfter65536", Received(20, 0, 0x1234, 0xFFFF), true, 70000,
                    EchoReplyKind::Ours},
        ExamineCase{"ErrorReport", Received(20, 3, 0x1234, 0), true, 1, EchoReplyKind::NotEcho},
        ExamineCase{"EchoRequestIsNotAReply", Received(20, 8, 0x1234, 0), true, 1,
                    EchoReplyKind::NotEcho},
        ExamineCase{"ShorterThanHeaderPlus8", std::vector<std::uint8_t>(27, 0x45), true, 1,
                    EchoReplyKind::TooShort},
        // A header length of 60 bytes in a 40-byte datagram: nothing read beyond it.
        ExamineCase{"HeaderLongerThanDatagram", std::vector<std::uint8_t>(40, 0x4F), true, 1,
                    EchoReplyKind::TooShort},
        ExamineCase{"Empty", {}, true, 1, EchoReplyKind::TooShort},
        ExamineCase{"EmptyDatagramSocket", {}, false, 1, EchoReplyKind::TooShort}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExamineEchoReply, GivesTheHeaderAsRead) {
    const std::vector<std::uint8_t> datagram = Received(20, 3, 0xBEEF, 0x0102);
    const EchoReplyExamination got =
        ExamineEchoReply(datagram.data(), datagram.size(), true, 0x1234, 1);
    EXPECT_EQ(got.type, 3);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.identifier, 0xBEEF);
    EXPECT_EQ(got.sequence, 0x0102);
    EXPECT_EQ(got.checksum, GetLittleEndian16(&datagram[22]));
}

TEST(NextEchoIdentifier, DiffersForEachProbe) {
    const std::uint16_t first = NextEchoIdentifier();
    EXPECT_NE(NextEchoIdentifier(), first);
}

struct LossCase {
    const char* name;
    int count;
    int received;
    const char* line;
};

class PingStatisticsTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(PingStatisticsTest, RoundsTheLossToWholePercentAtLeastTwoWide) {
    EXPECT_EQ(FormatPingStatistics(GetParam().count, GetParam().received), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PingStatisticsTest,
    ::testing::Values(
        LossCase{"AllReceived", 3, 3, " Packets: Sent = 3,Received = 3, Lost = 0 ( 0% loss)\n"},
        LossCase{"OneLost", 3, 2, " Packets: Sent = 3,Received = 2, Lost = 1 (33% loss)\n"},
        LossCase{"TwoLost", 3, 1, " Packets: Sent = 3,Received = 1, Lost = 2 (67% loss)\n"},
        LossCase{"AllLost", 3, 0, " Packets: Sent = 3,Received = 0, Lost = 3 (100% loss)\n"},
        LossCase{"RoundsDown", 8, 7, " Packets: Sent = 8,Received = 7, Lost = 1 (12% loss)\n"},
        LossCase{"UnderOnePercent", 200, 199,
                 " Packets: Sent = 200,Received = 199, Lost = 1 ( 0% loss)\n"},
        LossCase{"NothingSent", 0, 0, " Packets: Sent = 0,Received = 0, Lost = 0 ( 0% loss)\n"}),
    [](const auto& info) { return std::string(info.param.name); });
