#include "probe/icmp_echo.h"

#include <atomic>
#include <random>

std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < length; i += 2) sum += GetLittleEndian16(data + i);
    if (i < length) sum += data[i];
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return std::uint16_t(~sum & 0xFFFF);
}

EchoRequest BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence) {
    EchoRequest packet{};
    packet[0] = kIcmpEchoRequest;
    packet[1] = 0;
    PutLittleEndian16(&packet[4], identifier);
    PutLittleEndian16(&packet[6], sequence);
    for (std::size_t i = 8; i < packet.size(); ++i) packet[i] = kEchoFill;
    PutLittleEndian16(&packet[2], InternetChecksum(packet.data(), packet.size()));
    return packet;
}

EchoReplyExamination ExamineEchoReply(const std::uint8_t* data, std::size_t length,
                                      bool withIpHeader, std::uint16_t identifier,
                                      std::uint32_t sentCount) {
    EchoReplyExamination result;
    if (withIpHeader && length == 0) return result;
    const std::size_t header = withIpHeader ? 4u * (data[0] & 0x0Fu) : 0u;
    if (length < header + 8) return result;
    const std::uint8_t* icmp = data + header;
    result.type = icmp[0];
    result.code = icmp[1];
    result.checksum = GetLittleEndian16(icmp + 2);
    result.identifier = GetLittleEndian16(icmp + 4);
    result.sequence = GetLittleEndian16(icmp + 6);
    if (result.type != kIcmpEchoReply) {
        result.kind = EchoReplyKind::NotEcho;
    } else {
        const bool sent = sentCount > 0xFFFFu || result.sequence < sentCount;
        result.kind =
            result.identifier == identifier && sent ? EchoReplyKind::Ours : EchoReplyKind::Foreign;
    }
    return result;
}

std::uint16_t NextEchoIdentifier() {
    static std::atomic<std::uint32_t> next{std::random_device{}()};
    return std::uint16_t(next.fetch_add(1, std::memory_order_relaxed) & 0xFFFFu);
}
