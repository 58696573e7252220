#pragma once

#include <netinet/in.h>

#include <cstdint>

// An IPv4 socket address from a host number and a port, both in host order.
inline sockaddr_in SocketAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}
