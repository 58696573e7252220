#include "discovery/sweep_transport.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "app/net_constants.h"
#include "discovery/device_info.h"

namespace {

// What a queued 6-byte datagram costs a socket's send room when it cannot be measured
// (Linux 6 charges 832 bytes); on the low side, so that the count errs towards fewer.
constexpr int kAssumedRequestCharge = 768;

// Errors the host reports back about an earlier datagram (ICMP, with IP_RECVERR on):
// they end up as the socket's pending error and fail the next call once.
bool IsReportedError(int error) {
    switch (error) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
        case EMSGSIZE:
        case EPROTO:
        case EACCES:
        case ENOPROTOOPT:
        case EOPNOTSUPP:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

// Takes every queued report off the socket (they would hold its receive room), many per
// call: a sweep on a host that answers for silent addresses gets one per request.
// Returns how many there were.
int DropReports(int fd) {
    constexpr unsigned kBatch = 64;
    char payload[kBatch][64];
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];
    int dropped = 0;
    for (;;) {
        for (unsigned i = 0; i < kBatch; ++i) {
            iov[i] = {payload[i], sizeof payload[i]};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(fd, msgs, kBatch, MSG_ERRQUEUE | MSG_DONTWAIT, nullptr);
        if (got > 0) dropped += got;
        if (got == int(kBatch) || (got < 0 && errno == EINTR)) continue;
        return dropped;
    }
}

// The send room one queued request takes, as the kernel charges it: a corked datagram
// stays on its socket, counted, and is dropped unsent when the socket closes.
int MeasureRequestCharge() {
    UniqueFd fd = OpenUdpSocket();
    if (!fd) return kAssumedRequestCharge;
    const int on = 1;
    int charge = 0;
    if (::setsockopt(fd.get(), IPPROTO_UDP, UDP_CORK, &on, sizeof on) == 0 &&
        SendDatagram(fd.get(), kDiscoveryRequest, sizeof kDiscoveryRequest, 0x7F000001u,
                     kDevicePort) == SendOutcome::Sent)
        ::ioctl(fd.get(), SIOCOUTQ, &charge);
    return charge > 0 ? charge : kAssumedRequestCharge;
}

class SystemSweepTransport final : public SweepTransport {
public:
    SystemSweepTransport() : m_charge(MeasureRequestCharge()) {}

    void prepare(int fd) override {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }

    SendOutcome send(int fd, std::uint32_t address) override {
        for (bool retried = false;; retried = true) {
            const SendOutcome outcome =
                SendDatagram(fd, kDiscoveryRequest, sizeof kDiscoveryRequest, address, kDevicePort);
            if (outcome != SendOutcome::Failed || !IsReportedError(errno)) return outcome;
            // Most likely the report of an earlier request, which fails the next call once
            // and is cleared by it: this request was not sent yet, so try again at once. The
            // reports themselves are taken off with the replies. An error that stays while
            // no report comes in is this request's own.
            if (retried && DropReports(fd) == 0) return outcome;
        }
    }

    ReceiveOutcome receive(int fd, std::uint8_t* buffer, std::size_t capacity,
                           ReceivedDatagram& datagram) override {
        for (;;) {
            const ReceiveOutcome outcome = ReceiveDatagram(fd, buffer, capacity, datagram);
            if (outcome == ReceiveOutcome::Empty) {
                DropReports(fd);
                return outcome;
            }
            if (outcome != ReceiveOutcome::Failed || !IsReportedError(errno)) return outcome;
            DropReports(fd);
        }
    }

    std::size_t room(int fd) override {
        int bytes = 0;
        socklen_t length = sizeof bytes;
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, &length) != 0 || bytes <= 0) return 1;
        return std::size_t(bytes) / std::size_t(m_charge);
    }

    std::size_t inFlight(const std::vector<int>& fds) override {
        std::size_t bytes = 0;
        for (int fd : fds) {
            int queued = 0;
            if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) bytes += std::size_t(queued);
        }
        return bytes / std::size_t(m_charge);
    }

private:
    int m_charge;
};

}  // namespace

std::shared_ptr<SweepTransport> MakeSystemSweepTransport() {
    return std::make_shared<SystemSweepTransport>();
}
