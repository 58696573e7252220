#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The echo request the probe sends: 8 header bytes and 32 bytes of 'A', no time stamp.
// Multi-byte fields are stored least significant byte first, as the system always has.
inline constexpr std::size_t kEchoDataSize = 32;
inline constexpr std::size_t kEchoRequestSize = kEchoDataSize + 8;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;
inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kEchoFill = 0x41;

using EchoRequest = std::array<std::uint8_t, kEchoRequestSize>;

// RFC 1071 over 16-bit words taken least significant byte first; store the result the
// same way (PutLittleEndian16) and the message sums to zero whatever the host's order.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t length);

inline void PutLittleEndian16(std::uint8_t* at, std::uint16_t value) {
    at[0] = std::uint8_t(value & 0xFF);
    at[1] = std::uint8_t(value >> 8);
}
inline std::uint16_t GetLittleEndian16(const std::uint8_t* at) {
    return std::uint16_t(at[0] | (at[1] << 8));
}

// A complete request with its checksum.
EchoRequest BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence);

// What one received datagram is to a probe.
enum class EchoReplyKind {
    TooShort,  // shorter than its IPv4 header plus 8 bytes
    NotEcho,   // another ICMP type (an error report, say)
    Foreign,   // an echo reply to someone else: another identifier, or a sequence not sent
    Ours,      // the reply to one of the probe's requests
};

struct EchoReplyExamination {
    EchoReplyKind kind = EchoReplyKind::TooShort;
    // The ICMP header as read (all 0 when too short).
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint16_t checksum = 0;
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
};

// Examines length bytes as received: from a raw socket the IPv4 header comes first
// (withIpHeader), from the datagram socket the ICMP message alone. A reply is the probe's
// when it carries its identifier and the sequence number of one of the sentCount requests
// it has sent (numbered from 0, wrapping at 16 bits). Reads nothing beyond length.
EchoReplyExamination ExamineEchoReply(const std::uint8_t* data, std::size_t length,
                                      bool withIpHeader, std::uint16_t identifier,
                                      std::uint32_t sentCount);

// An identifier for one probe on the raw socket, which sees the echo replies of every
// probe on the host: each call gives the next one of this process, from a random start.
std::uint16_t NextEchoIdentifier();
