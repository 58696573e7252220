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
