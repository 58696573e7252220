#include "probe/echo_socket.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "probe/icmp_echo.h"

EchoSocket EchoSocket::OpenRaw() {
    EchoSocket s;
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        s.m_error = errno;
        return s;
    }
    s.m_fd.reset(fd);
    // A raw socket also gets every echo request the host sees (our own on loopback); let
    // only replies and the error reports through, as a network would deliver them.
    icmp_filter filter{};
    filter.data =
        ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
          (1u << ICMP_REDIRECT) | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    // Its own identifier, not the process id: two probes at once must not take each
    // other's replies.
    s.m_identifier = NextEchoIdentifier();
    return s;
}

EchoSocket EchoSocket::OpenDatagram() {
    EchoSocket s;
    // EACCES when the group is outside net.ipv4.ping_group_range.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        s.m_error = errno;
        return s;
    }
    s.m_fd.reset(fd);
    s.m_datagram = true;
    // Bound at once, so that the identifier the kernel will write is known.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        s.m_identifier = GetLittleEndian16(reinterpret_cast<std::uint8_t*>(&local.sin_port));
    return s;
}

EchoTimeoutOptions EchoSocket::setTimeouts(int milliseconds) const {
    timeval timeout{};
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    if (::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return EchoTimeoutOptions::ReceiveFailed;
    if (::setsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
        return EchoTimeoutOptions::SendFailed;
    return EchoTimeoutOptions::Set;
}
