#include "arp_job.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/unique_fd.h"
#include "arp_rights.h"
#include "probe/arp_helper_protocol.h"
#include "drop_rights.h"
#include "output_line.h"
#include "refusal.h"
#include "probe/probe_helper_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kArpEthernet = 1;
constexpr std::uint16_t kArpRequest = 1;
constexpr std::uint16_t kArpReply = 2;

// The ARP message for IPv4 over Ethernet, as on the wire.
struct __attribute__((packed)) ArpMessage {
    std::uint16_t hardwareType;
    std::uint16_t protocolType;
    std::uint8_t hardwareLength;
    std::uint8_t protocolLength;
    std::uint16_t operation;
    std::uint8_t senderMac[6];
    std::uint32_t senderAddress;
    std::uint8_t targetMac[6];
    std::uint32_t targetAddress;
};
static_assert(sizeof(ArpMessage) == 28);

struct Link {
    int index = 0;
    std::uint32_t address = 0;  // host order
    std::uint32_t mask = 0;
    std::array<std::uint8_t, 6> mac{};
};

// The interface's address whose subnet holds first and last, and its Ethernet address.
// Refuses (exit 64) an interface that is not up, has no ARP, is no Ethernet-like link,
// or has no subnet that holds both addresses.
std::optional<Link> findLink(const char* name, std::uint32_t first, std::uint32_t last,
                             int* refusal) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        *refusal = Refuse("cannot list the interfaces");
        return std::nullopt;
    }
    std::optional<Link> found;
    bool named = false;
    bool up = false;
    bool arpLink = false;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (std::strcmp(a->ifa_name, name) != 0) continue;
        named = true;
        up = (a->ifa_flags & IFF_UP) != 0;
        arpLink = (a->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_NOARP)) == 0;
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
        Link link;
        link.address = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        link.mask = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        if ((first & link.mask) == (link.address & link.mask) &&
            (last & link.mask) == (link.address & link.mask) && !found)
            found = link;
    }
    ::freeifaddrs(list);
    if (!named)
        *refusal = Refuse("no interface of that name");
    else if (!up)
        *refusal = Refuse("the interface is not up");
    else if (!arpLink)
        *refusal = Refuse("the interface has no ARP (loopback or point-to-point)");
    else if (!found)
        *refusal = Refuse("FIRST and LAST must lie inside the interface's subnet");
    if (!named || !up || !arpLink || !found) return std::nullopt;

    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe || ::ioctl(probe.get(), SIOCGIFHWADDR, &request) != 0 ||
        request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        *refusal = Refuse("the interface is no Ethernet-like link");
        return std::nullopt;
    }
    std::memcpy(found->mac.data(), request.ifr_hwaddr.sa_data, 6);
    found->index = int(::if_nametoindex(name));
    if (found->index == 0) {
        *refusal = Refuse("no interface of that name");
        return std::nullopt;
    }
    return found;
}

// Requests and answers handed to the system at once: at the top rates one system call
// per frame would cost more than the frame.
constexpr unsigned kBatch = 64;
// At most this many wake-ups a second for the pacing: above it, each wake-up sends the
// requests due since the last one (up to a batch); at or below it, one request each. A
// wake-up costs more than a frame, so at the top rates one per frame doubled the job's CPU.
constexpr std::uint64_t kPacingWakeUpsPerSecond = 4000;
// How often one request refused for a full transmit queue is tried again, 1 ms apart.
constexpr int kSendTries = 100;
// Room for an ARP message as the link delivers it (padded to the Ethernet minimum).
constexpr std::size_t kFrameRoom = 64;

class ArpAsker {
public:
    ArpAsker(int fd, const Link& link, std::uint32_t first, std::uint32_t count, int rate)
        : m_fd(fd),
          m_link(link),
          m_first(first),
          m_answered(count, false),
          m_unsent(count, false),
          m_rate(rate),
          m_burst(std::clamp<std::uint64_t>(std::uint64_t(rate) / kPacingWakeUpsPerSecond, 1,
                                            kBatch)) {
        // The job's own address gets no request and gives no answer.
        m_silent = count;
        if (link.address >= first && link.address - first < count) --m_silent;
        m_to.sll_family = AF_PACKET;
        m_to.sll_protocol = htons(ETH_P_ARP);
        m_to.sll_ifindex = m_link.index;
        m_to.sll_halen = 6;
        std::memset(m_to.sll_addr, 0xFF, 6);
        for (unsigned i = 0; i < kBatch; ++i) {
            m_sendVectors[i] = {&m_requests[i], sizeof(ArpMessage)};
            m_sendHeaders[i].msg_hdr.msg_name = &m_to;
            m_sendHeaders[i].msg_hdr.msg_namelen = sizeof m_to;
            m_sendHeaders[i].msg_hdr.msg_iov = &m_sendVectors[i];
            m_sendHeaders[i].msg_hdr.msg_iovlen = 1;
            m_receiveVectors[i] = {m_frames[i].data(), kFrameRoom};
            m_receiveHeaders[i].msg_hdr.msg_iov = &m_receiveVectors[i];
            m_receiveHeaders[i].msg_hdr.msg_iovlen = 1;
        }
    }

    // Both passes, each with its wait; ends as soon as every address has answered. False
    // when standard output failed.
    bool run(Clock::time_point deadline) {
        const auto firstPass = Clock::now();
        if (!askSilent(deadline)) return false;
        // Each address is asked again one pass after its first request: a pass longer than
        // the answer wait needs no wait of its own before the retry.
        if (!receiveUntil(std::min(deadline, firstPass + kArpAnswerWait))) return false;
        if (m_silent == 0) return true;
        if (!askSilent(deadline)) return false;
        return receiveUntil(std::min(deadline, Clock::now() + kArpAnswerWait));
    }

    // An "unknown" line for each silent address that missed a request or whose answer may
    // have been lost; false when standard output failed.
    bool reportUnknown() {
        for (std::uint32_t i = 0; i < m_answered.size(); ++i) {
            if (m_answered[i] || m_first + i == m_link.address) continue;
            if ((m_unsent[i] || m_answersLost) && !WriteOutputLine(FormatArpUnknown(m_first + i)))
                return false;
        }
        return true;
    }

private:
    // One request to each silent address, paced at the rate: whatever is due when the job
    // looks goes out in one batch.
    bool askSilent(Clock::time_point deadline) {
        const auto start = Clock::now();
        std::uint64_t sent = 0;
        std::uint32_t i = 0;
        const std::uint32_t count = std::uint32_t(m_answered.size());
        while (i < count && m_silent != 0) {
            const auto now = Clock::now();
            if (now >= deadline) {
                // Out of time: the rest is not asked as often as the others.
                for (std::uint32_t rest = i; rest < count; ++rest)
                    if (!m_answered[rest]) m_unsent[rest] = true;
                return true;
            }
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
            const std::uint64_t allowed =
                std::uint64_t(elapsed) * std::uint64_t(m_rate) / 1'000'000'000ull + 1;
            if (allowed <= sent) {
                // Until the next burst is due (answers are taken meanwhile as they come).
                const auto due = start + std::chrono::nanoseconds((sent + m_burst - 1) *
                                                                  1'000'000'000ull /
                                                                  std::uint64_t(m_rate));
                if (!receiveUntil(std::min(due, deadline))) return false;
                continue;
            }
            unsigned batch = 0;
            const std::uint64_t room = std::min<std::uint64_t>(allowed - sent, kBatch);
            for (; i < count && batch < room; ++i) {
                if (m_answered[i] || m_first + i == m_link.address) continue;
                fill(m_requests[batch], m_first + i);
                m_batchIndex[batch++] = i;
            }
            sendBatch(batch);
            sent += batch;
            if (!drain()) return false;
        }
        return true;
    }

    void fill(ArpMessage& m, std::uint32_t target) const {
        m = ArpMessage{};
        m.hardwareType = htons(kArpEthernet);
        m.protocolType = htons(ETHERTYPE_IP);
        m.hardwareLength = 6;
        m.protocolLength = 4;
        m.operation = htons(kArpRequest);
        std::memcpy(m.senderMac, m_link.mac.data(), 6);
        m.senderAddress = htonl(m_link.address);
        m.targetAddress = htonl(target);
    }

    // Sends the first count requests of the batch; those that cannot be sent are marked. A
    // request refused past its tries is marked alone: the ones behind it still go out.
    void sendBatch(unsigned count) {
        unsigned done = 0;
        int tries = 0;
        while (done < count) {
            const int n = ::sendmmsg(m_fd, &m_sendHeaders[done], count - done, 0);
            if (n > 0) {
                for (int k = 0; k < n; ++k)
                    if (m_sendHeaders[done + unsigned(k)].msg_len != sizeof(ArpMessage))
                        m_unsent[m_batchIndex[done + unsigned(k)]] = true;
                done += unsigned(n);
                tries = 0;
                continue;
            }
            // A full transmit queue: wait for room, but never hold up the job for long.
            const bool full = n < 0 && (errno == ENOBUFS || errno == EAGAIN || errno == EINTR);
            if (!full || ++tries >= kSendTries) {
                m_unsent[m_batchIndex[done++]] = true;
                tries = 0;
                continue;
            }
            pollfd writable{m_fd, POLLOUT, 0};
            ::poll(&writable, 1, 1);
        }
    }

    // Takes answers until the time comes, or until every address has answered; false
    // when standard output failed.
    bool receiveUntil(Clock::time_point until) {
        for (;;) {
            if (!drain()) return false;
            if (m_silent == 0) return true;
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return true;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec wait{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
            pollfd readable{m_fd, POLLIN, 0};
            ::ppoll(&readable, 1, &wait, nullptr);
        }
    }

    // Every answer queued, a batch per system call.
    bool drain() {
        for (;;) {
            for (auto& h : m_receiveHeaders) h.msg_len = 0;
            const int n = ::recvmmsg(m_fd, m_receiveHeaders.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // The socket's error (the link went down, say): answers may be gone with it.
                if (errno != EAGAIN && errno != EWOULDBLOCK) m_answersLost = true;
                return true;
            }
            for (int k = 0; k < n; ++k)
                if (!take(m_frames[unsigned(k)].data(), m_receiveHeaders[unsigned(k)].msg_len))
                    return false;
            if (unsigned(n) < kBatch) return true;
        }
    }

    // One frame as it came; false when standard output failed.
    bool take(const std::uint8_t* frame, std::size_t length) {
        ArpMessage m{};
        if (length < sizeof m) return true;
        std::memcpy(&m, frame, sizeof m);
        if (ntohs(m.operation) != kArpReply || ntohs(m.protocolType) != ETHERTYPE_IP ||
            m.hardwareLength != 6 || m.protocolLength != 4)
            return true;
        const std::uint32_t source = ntohl(m.senderAddress);
        if (source < m_first || source - m_first >= m_answered.size()) return true;
        if (source == m_link.address || m_answered[source - m_first]) return true;
        m_answered[source - m_first] = true;
        --m_silent;
        ArpAnswer answer;
        answer.address = source;
        std::memcpy(answer.mac.data(), m.senderMac, 6);
        return WriteOutputLine(FormatArpAnswer(answer));
    }

    int m_fd;
    Link m_link;
    std::uint32_t m_first;
    std::vector<bool> m_answered;
    std::vector<bool> m_unsent;  // a request of either pass not sent (failed, or no time left)
    std::uint32_t m_silent = 0;  // addresses of the range (the job's own left out) not heard
    bool m_answersLost = false;
    int m_rate;
    std::uint64_t m_burst;  // requests sent per pacing wake-up

    sockaddr_ll m_to{};
    std::array<ArpMessage, kBatch> m_requests{};
    std::array<std::uint32_t, kBatch> m_batchIndex{};
    std::array<iovec, kBatch> m_sendVectors{};
    std::array<mmsghdr, kBatch> m_sendHeaders{};
    std::array<std::array<std::uint8_t, kFrameRoom>, kBatch> m_frames{};
    std::array<iovec, kBatch> m_receiveVectors{};
    std::array<mmsghdr, kBatch> m_receiveHeaders{};
};

}  // namespace

int RunArpJob(int argc, char** argv) {
    // A flood of broadcast frames is no tool for every user.
    if (!MayRunArpJob()) {
        std::fprintf(stderr,
                     "korvadesk-probe: the arp job is for root and the group %s only "
                     "(sudo adduser USER %s, then log in again)\n",
                     kArpGroupName, kArpGroupName);
        return kHelperExitNotMember;
    }
    if (argc != 4) return Refuse("arp takes exactly four arguments, INTERFACE FIRST LAST RATE");
    if (!IsInterfaceNameArgument(argv[0])) return Refuse("INTERFACE is no interface name");
    const auto first = ParseArpAddressArgument(argv[1]);
    const auto last = ParseArpAddressArgument(argv[2]);
    if (!first || !last) return Refuse("FIRST and LAST must be IPv4 addresses in dotted-quad form");
    if (*first > *last || *last - *first >= kMaxArpAddresses)
        return Refuse("FIRST to LAST must be an ascending range of at most " +
                      std::to_string(kMaxArpAddresses) + " addresses");
    const auto rate = ParseArpRateArgument(argv[3]);
    if (!rate)
        return Refuse("RATE must be a whole number from 1 to " + std::to_string(kMaxArpRate));
    int refusal = 0;
    const auto link = findLink(argv[0], *first, *last, &refusal);
    if (!link) return refusal;
    // Neither the subnet's own address nor its broadcast address is a host's.
    const std::uint32_t network = link->address & link->mask;
    const std::uint32_t broadcast = network | ~link->mask;
    if (link->mask < 0xFFFFFFFEu && (*first == network || *last == broadcast))
        return Refuse("FIRST and LAST must be host addresses of the interface's subnet");

    // One job per interface, whoever runs it, so that jobs side by side never add up.
    int lockError = 0;
    const UniqueFd lock = TakeInterfaceLock(argv[0], kArpLockWait, &lockError);
    if (!lock) {
        if (lockError == EADDRINUSE)
            std::fprintf(stderr,
                         "korvadesk-probe: another arp job on %s did not end within %lld s\n",
                         argv[0],
                         static_cast<long long>(
                             std::chrono::ceil<std::chrono::seconds>(kArpLockWait).count()));
        else
            std::fprintf(stderr, "korvadesk-probe: cannot take the lock of %s: %s\n", argv[0],
                         std::strerror(lockError));
        return kHelperExitBusy;
    }

    UniqueFd fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    if (!fd) {
        std::fprintf(stderr, "korvadesk-probe: no packet socket: %s\n", std::strerror(errno));
        return kHelperExitNoSocket;
    }
    // Its own requests are no answers: left out, they cannot crowd the answers out of the
    // receive queue at the top rates.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    const int receiveRoom = 4 * 1024 * 1024;  // capped by the system at net.core.rmem_max
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveRoom, sizeof receiveRoom);
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ARP);
    local.sll_ifindex = link->index;
    const bool bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    const int bindError = errno;
    // The socket is all this job needs the right for: nothing is sent while it is held.
    if (!DropEveryRight()) {
        std::fprintf(stderr, "korvadesk-probe: cannot drop its capabilities\n");
        return kHelperExitPrivileges;
    }
    if (!bound) {
        std::fprintf(stderr, "korvadesk-probe: cannot bind to the interface: %s\n",
                     std::strerror(bindError));
        return kHelperExitNoSocket;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    const std::uint32_t count = *last - *first + 1;
    const auto limit = ArpJobTimeLimit(count, *rate);
    // However the clock or the link behaves, the job ends at its limit.
    ::alarm(unsigned(std::chrono::ceil<std::chrono::seconds>(limit).count()) + 1);
    if (!WriteOutputLine(kArpOpenLine)) return kHelperExitOutput;
    ArpAsker asker(fd.get(), *link, *first, count, *rate);
    if (!asker.run(Clock::now() + limit) || !asker.reportUnknown()) return kHelperExitOutput;
    if (!WriteOutputLine(kArpDoneLine)) return kHelperExitOutput;
    return 0;
}
