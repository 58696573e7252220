#include "upgrade/icmp_echo.h"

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
