#include "probe/echo_exchange.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "probe/echo_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

bool isTimeout(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

void pause(int milliseconds) {
    timespec left{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

EchoEvent sendRequest(const EchoSocket& socket, const sockaddr_in& destination,
                      std::uint16_t sequence) {
    EchoEvent event;
    event.kind = EchoEvent::Kind::Sent;
    event.sequence = sequence;
    if (destination.sin_family != AF_INET || !IsEchoTarget(destination.sin_addr)) {
        event.result = -1;
        event.status = EchoStatus::Failed;
        return event;
    }
    const EchoRequest request = BuildEchoRequest(socket.identifier(), sequence);
    ssize_t sent;
    do {
        sent = ::sendto(socket.fd(), request.data(), request.size(), 0,
                        reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    } while (sent < 0 && errno == EINTR);
    event.result = long(sent);
    if (sent < 0) event.status = isTimeout(errno) ? EchoStatus::TimedOut : EchoStatus::Failed;
    return event;
}

// One datagram before the deadline.
class Receiver {
public:
    explicit Receiver(const EchoSocket& socket) : m_socket(socket) {}

    // The datagram's length as a raw socket gives it, or -1 with status set.
    long receive(Clock::time_point deadline, EchoStatus* status) {
        m_data.fill(0);
        // What the sender's address length reads as when nothing arrives.
        m_fromLength = sizeof(sockaddr_in);
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd readable{m_socket.fd(), POLLIN, 0};
            const int ready = ::poll(&readable, 1, int(std::max<long long>(0, left)));
            if (ready == 0) {
                *status = EchoStatus::TimedOut;
                return -1;
            }
            if (ready < 0) {
                if (errno == EINTR) continue;
                *status = EchoStatus::Failed;
                return -1;
            }
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got =
                ::recvfrom(m_socket.fd(), m_data.data(), m_data.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 0) {
                if (errno == EINTR || isTimeout(errno)) continue;
                *status = EchoStatus::Failed;
                return -1;
            }
            m_source = from.sin_addr;
            m_fromLength = fromLength;
            m_length = std::size_t(got);
            *status = EchoStatus::Ok;
            return long(got) + (m_socket.datagram() ? kIpv4HeaderSize : 0);
        }
    }

    EchoReplyExamination examine(std::uint32_t sentCount) const {
        return ExamineEchoReply(m_data.data(), m_length, !m_socket.datagram(),
                                m_socket.identifier(), sentCount);
    }
    in_addr source() const { return m_source; }
    std::uint32_t fromLength() const { return m_fromLength; }

private:
    const EchoSocket& m_socket;
    std::array<std::uint8_t, 1024> m_data{};
    std::size_t m_length = 0;
    in_addr m_source{};  // kept from the last datagram, as recvfrom leaves it on failure
    std::uint32_t m_fromLength = sizeof(sockaddr_in);
};

}  // namespace

bool IsEchoTarget(in_addr address) {
    const std::uint32_t host = ntohl(address.s_addr);
    const std::uint32_t first = host >> 24;
    return first != 0 && first < 224;
}

void RunEchoExchange(const EchoSocket& socket, const sockaddr_in& destination, int count,
                     const EchoEventHandler& onEvent) {
    Receiver receiver(socket);
    for (int attempt = 0; attempt < count; ++attempt) {
        const EchoEvent sent = sendRequest(socket, destination, std::uint16_t(attempt));
        onEvent(sent);
        if (sent.status == EchoStatus::TimedOut) continue;
        if (sent.status == EchoStatus::Failed) return;

        // Requests so far, the timed-out sends too: any of them may be answered.
        const std::uint32_t sentCount = std::uint32_t(attempt) + 1;
        const auto waitEnds = Clock::now() + std::chrono::milliseconds(kEchoIoTimeoutMs);
        EchoEvent ended;
        ended.kind = EchoEvent::Kind::WaitEnded;
        bool first = true;
        bool passedOne = false;
        for (;;) {
            EchoStatus status = EchoStatus::Ok;
            const long got = receiver.receive(waitEnds, &status);
            if (first) {
                EchoEvent received;
                received.kind = EchoEvent::Kind::Received;
                received.result = got;
                received.source = receiver.source();
                received.fromLength = receiver.fromLength();
                onEvent(received);
                first = false;
            }
            if (status != EchoStatus::Ok) {
                ended.status = status;
                break;
            }
            // Replies from other hosts and other probes' replies from the target are not
            // this device answering: read on until the wait ends.
            const EchoReplyExamination reply = receiver.examine(sentCount);
            const bool fromTarget = receiver.source().s_addr == destination.sin_addr.s_addr;
            if (fromTarget && reply.kind == EchoReplyKind::Ours) break;
            if (fromTarget && !passedOne) {
                EchoEvent passed;
                passed.kind = EchoEvent::Kind::PassedOver;
                passed.examination = reply;
                onEvent(passed);
                passedOne = true;
            }
        }
        onEvent(ended);
        if (ended.status == EchoStatus::Failed) return;
        if (ended.status == EchoStatus::Ok) pause(kEchoPauseAfterReplyMs);
    }
}
