#include "app/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "app/socket_address.h"

namespace {

bool SetFlag(int fd, int level, int option) {
    const int on = 1;
    return ::setsockopt(fd, level, option, &on, sizeof on) == 0;
}

}  // namespace

UniqueFd OpenUdpSocket() {
    return UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

bool SetAddressReuse(int fd) {
    return SetFlag(fd, SOL_SOCKET, SO_REUSEADDR);
}

bool SetBroadcastPermission(int fd) {
    return SetFlag(fd, SOL_SOCKET, SO_BROADCAST);
}

bool BindUdp(int fd, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in sa = SocketAddress(address, port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

int RaiseReceiveBuffer(int fd, int bytes) {
    // SO_RCVBUFFORCE passes net.core.rmem_max but needs CAP_NET_ADMIN; else we get the cap.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    int got = 0;
    socklen_t len = sizeof got;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len);
    return got;
}

ReceiveOutcome ReceiveDatagram(int fd, std::uint8_t* buffer, std::size_t capacity,
                               ReceivedDatagram& datagram) {
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC makes the call return the datagram's real length, so an over-long one
        // is seen (and dropped) instead of silently cut.
        const ssize_t n = ::recvfrom(fd, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ReceiveOutcome::Empty;
            return ReceiveOutcome::Failed;
        }
        datagram.length = static_cast<std::size_t>(n);
        datagram.sourceAddress = ntohl(from.sin_addr.s_addr);
        datagram.sourcePort = ntohs(from.sin_port);
        return datagram.length > capacity ? ReceiveOutcome::Oversize : ReceiveOutcome::Datagram;
    }
}

SendOutcome SendDatagram(int fd, const void* data, std::size_t length, std::uint32_t address,
                         std::uint16_t port) {
    const sockaddr_in to = SocketAddress(address, port);
    for (;;) {
        const ssize_t n = ::sendto(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n == static_cast<ssize_t>(length)) return SendOutcome::Sent;
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN: the socket's send buffer is full, typically of packets held while the
        // system resolves their neighbours. ENOBUFS: a full device or neighbour queue.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS))
            return SendOutcome::WouldBlock;
        return SendOutcome::Failed;
    }
}
