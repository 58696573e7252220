#pragma once

#include <cstdint>

#include "app/unique_fd.h"

// Which of the probe's two time-out options could not be set (the probe goes on).
enum class EchoTimeoutOptions { Set, ReceiveFailed, SendFailed };

// One ICMP socket of the echo probe. A raw socket needs root or CAP_NET_RAW and delivers
// every datagram with its IPv4 header; the datagram ("ping") socket needs the group to be
// inside net.ipv4.ping_group_range, strips the header and puts its own identifier (its
// port) into every request.
class EchoSocket {
public:
    EchoSocket() = default;
    // Each leaves an invalid socket with error() set when the socket cannot be had.
    static EchoSocket OpenRaw();
    static EchoSocket OpenDatagram();

    bool valid() const { return m_fd.valid(); }
    int error() const { return m_error; }
    int fd() const { return m_fd.get(); }
    bool datagram() const { return m_datagram; }
    // The identifier that replies to this socket's requests carry.
    std::uint16_t identifier() const { return m_identifier; }

    // The send and receive time-outs of the probe.
    EchoTimeoutOptions setTimeouts(int milliseconds) const;

private:
    UniqueFd m_fd;
    int m_error = 0;
    bool m_datagram = false;
    std::uint16_t m_identifier = 0;
};
