/*
 * Asks devices for their version over UDP and decodes what they answer. ask() and askBroadcast()
 * only queue requests; receive() sends the queue in slices and reads the sockets between slices,
 * so that replies do not pile up while a large round goes out. One socket asks single addresses,
 * and further ones, one per local interface, broadcast where that is wanted. The queue refers to
 * the sockets by descriptor, so they have to stay open while requests wait.
 */
#include "verify/udp_verify_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/address.h"
#include "app/net_constants.h"
#include "probe/strict_decimal.h"
#include "app/udp_socket.h"

namespace {

constexpr std::size_t kMaxBroadcastAddresses = 50;
constexpr std::uint32_t kBroadcastAddress = 0xFFFFFFFFu;
constexpr std::size_t kSliceRequests = 32;
// While the system refuses requests (a full queue), it is asked again this often.
constexpr int kRefusedRetryMs = 1;
constexpr long kMaxUpTime = 0x7FFFFFFF;

// Gives the number in host byte order; an empty text means any interface. On false, number is left
// as it was.
bool ParseLocal(const std::string& text, std::uint32_t& number) {
    if (text.empty()) {
        number = INADDR_ANY;
        return true;
    }
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    number = ntohl(parsed.s_addr);
    return true;
}

UniqueFd OpenBound(const std::string& local, std::string& failure) {
    std::uint32_t number = 0;
    if (!ParseLocal(local, number)) {
        failure = "not a local IPv4 address: " + local;
        return {};
    }
    UniqueFd fd = OpenUdpSocket();
    // Port 0: a port of its own (see the class comment).
    if (!fd || !BindUdp(fd.get(), number, 0)) {
        failure = "cannot open a UDP socket on " +
                  (local.empty() ? std::string("any address") : local) + ": " +
                  std::strerror(errno);
        return {};
    }
    // A whole round may answer at once, and datagrams that find the buffer full before drain()
    // runs are lost.
    RaiseReceiveBuffer(fd.get(), kDiscoveryReceiveBuffer);
    return fd;
}

}  // namespace

VerifyEndpoints VerifyEndpointsFor(const ScanSettings& settings,
                                   const std::vector<std::string>& localInterfaces) {
    VerifyEndpoints endpoints;
    endpoints.unicastFrom = settings.LOCALIP_INTERFACE;
    endpoints.broadcast = settings.broadcast == 1;
    if (endpoints.broadcast) {
        // Of 60 interfaces, the first 50 broadcast.
        const std::size_t count = std::min(localInterfaces.size(), kMaxBroadcastAddresses);
        endpoints.broadcastFrom.assign(localInterfaces.begin(),
                                       localInterfaces.begin() + std::ptrdiff_t(count));
    }
    return endpoints;
}

// All or nothing: when one socket cannot be opened the result is nullptr, and those opened before
// it go with the transport. failure is empty on success.
std::unique_ptr<UdpVerifyTransport> UdpVerifyTransport::Open(const VerifyEndpoints& endpoints,
                                                             std::string& failure) {
    std::unique_ptr<UdpVerifyTransport> transport(new UdpVerifyTransport);
    transport->m_unicast = OpenBound(endpoints.unicastFrom, failure);
    if (!transport->m_unicast) return nullptr;
    if (endpoints.broadcast) {
        for (const std::string& local : endpoints.broadcastFrom) {
            UniqueFd fd = OpenBound(local, failure);
            if (!fd) return nullptr;
            SetBroadcastPermission(fd.get());
            transport->m_broadcast.push_back(std::move(fd));
        }
        // askBroadcast() falls back to the unicast socket when there are no interfaces, and the
        // system refuses a broadcast from a socket without this permission.
        if (endpoints.broadcastFrom.empty()) SetBroadcastPermission(transport->m_unicast.get());
    }
    failure.clear();
    return transport;
}

VerifyTransportOpener UdpVerifyTransport::Opener() {
    return [](const VerifyEndpoints& endpoints,
              std::string& failure) -> std::shared_ptr<VerifyTransport> {
        return Open(endpoints, failure);
    };
}

std::uint16_t UdpVerifyTransport::unicastPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Binding to port 0 left the choice to the system, so the port has to be asked for; a result
    // of 0 means that this failed.
    if (::getsockname(m_unicast.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

void UdpVerifyTransport::ask(std::uint32_t address) {
    m_queued.push_back({m_unicast.get(), address});
}

void UdpVerifyTransport::askBroadcast() {
    if (m_broadcast.empty()) {
        m_queued.push_back({m_unicast.get(), kBroadcastAddress});
        return;
    }
    // One request per interface: three sockets queue three datagrams for one round.
    for (const UniqueFd& fd : m_broadcast) m_queued.push_back({fd.get(), kBroadcastAddress});
}

// Returns false only when the system would block; the refused request stays at the front and goes
// first next time. With 70 queued and no refusal, three calls send 32, 32 and 6.
bool UdpVerifyTransport::sendSlice() {
    for (std::size_t n = 0; n < kSliceRequests && !m_queued.empty(); ++n) {
        const Queued next = m_queued.front();
        const SendOutcome outcome = SendDatagram(
            next.fd, kDiscoveryRequest, sizeof kDiscoveryRequest, next.address, kDevicePort);
        if (outcome == SendOutcome::WouldBlock) return false;
        // A request that fails outright (no route) is dropped: the device stays silent to
        // it, as it would on a network that lost the datagram.
        m_queued.pop_front();
    }
    return true;
}

void UdpVerifyTransport::drain(int fd, std::vector<VerifyReply>& replies) {
    // One poll() event may stand for many datagrams, so the socket is read until empty. m_buffer
    // is reused, so each record is decoded before the next is read.
    for (;;) {
        ReceivedDatagram datagram;
        const ReceiveOutcome outcome =
            ReceiveDatagram(fd, m_buffer.data(), m_buffer.size(), datagram);
        if (outcome == ReceiveOutcome::Empty || outcome == ReceiveOutcome::Failed) return;
        // Anyone may send a datagram: only replies from the device port count, and an
        // oversized one is dropped as discovery drops it.
        if (outcome != ReceiveOutcome::Datagram || datagram.sourcePort != kDevicePort) continue;
        const DeviceInfo record = DecodeDeviceInfo(m_buffer.data(), datagram.length);
        VerifyReply reply{datagram.sourceAddress, FieldText(record.mac_address),
                          FieldText(record.sw_version), std::nullopt};
        // The record shows 2^31 s and more as negative: no up time to judge a reboot by.
        if (const auto up = ParseStrictDecimal(FieldView(record.up_time), 0, kMaxUpTime))
            reply.upTime = std::uint32_t(*up);
        replies.push_back(std::move(reply));
    }
}

// With 40 queued and waitMs 500, the first pass sends 32 and polls with 0; the second sends 8,
// polls with 0 and returns. The 500 ms are waited only by a call that starts with an empty queue.
void UdpVerifyTransport::receive(std::uint32_t waitMs, std::span<const int> wakeFds,
                                 std::vector<VerifyReply>& replies) {
    std::vector<pollfd> fds;
    fds.push_back({m_unicast.get(), POLLIN, 0});
    for (const UniqueFd& fd : m_broadcast) fds.push_back({fd.get(), POLLIN, 0});
    // Entries below this index are sockets to read; those from it on only end the wait.
    const std::size_t sockets = fds.size();
    for (const int fd : wakeFds) fds.push_back({fd, POLLIN, 0});
    for (;;) {
        const bool wereQueued = !m_queued.empty();
        const bool refused = !sendSlice();
        // While requests wait, only a glance at what came; then the next slice. Once the
        // last is out, back to the caller at once: it counts the next round from then.
        const bool lastSent = wereQueued && m_queued.empty();
        const int timeout = lastSent           ? 0
                            : m_queued.empty() ? int(waitMs)
                            : refused          ? kRefusedRetryMs
                                               : 0;
        // An interrupted poll() may leave revents as they were, and flags of the pass before would
        // then be acted on again.
        for (pollfd& p : fds) p.revents = 0;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) return;
        for (std::size_t i = 0; i < sockets; ++i)
            if (fds[i].revents != 0) drain(fds[i].fd, replies);
        // Checked after the sockets are read, so replies that came along with the wake-up are
        // kept. Requests still queued stay for the next call.
        for (std::size_t i = sockets; i < fds.size(); ++i)
            if (fds[i].revents != 0) return;
        if (m_queued.empty()) return;
    }
}
