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
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/unique_fd.h"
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

class ArpAsker {
public:
    ArpAsker(int fd, const Link& link, std::uint32_t first, std::uint32_t count, int rate)
        : m_fd(fd), m_link(link), m_first(first), m_answered(count, false), m_rate(rate) {}

    // Both passes; false when standard output failed.
    bool run(Clock::time_point deadline) {
        const auto firstPass = Clock::now();
        if (!askSilent(deadline)) return false;
        // Each address is asked again one pass after its first request: a pass longer than
        // the answer wait needs no wait of its own before the retry.
        if (!receiveUntil(std::min(deadline, firstPass + kArpAnswerWait))) return false;
        if (!askSilent(deadline)) return false;
        return receiveUntil(std::min(deadline, Clock::now() + kArpAnswerWait));
    }

private:
    bool askSilent(Clock::time_point deadline) {
        const auto start = Clock::now();
        std::uint64_t sent = 0;
        for (std::uint32_t i = 0; i < m_answered.size(); ++i) {
            if (m_answered[i]) continue;
            const std::uint32_t target = m_first + i;
            if (target == m_link.address) continue;
            const auto due = start + std::chrono::nanoseconds(sent * 1'000'000'000ull / m_rate);
            if (due >= deadline) return true;
            if (!receiveUntil(due)) return false;
            send(target);
            ++sent;
        }
        return true;
    }

    void send(std::uint32_t target) {
        ArpMessage m{};
        m.hardwareType = htons(kArpEthernet);
        m.protocolType = htons(ETHERTYPE_IP);
        m.hardwareLength = 6;
        m.protocolLength = 4;
        m.operation = htons(kArpRequest);
        std::memcpy(m.senderMac, m_link.mac.data(), 6);
        m.senderAddress = htonl(m_link.address);
        m.targetAddress = htonl(target);
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_protocol = htons(ETH_P_ARP);
        to.sll_ifindex = m_link.index;
        to.sll_halen = 6;
        std::memset(to.sll_addr, 0xFF, 6);
        for (int tries = 0; tries < 100; ++tries) {
            if (::sendto(m_fd, &m, sizeof m, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0)
                return;
            // A full transmit queue: wait for room, but never hold up the job for long.
            if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) return;
            pollfd writable{m_fd, POLLOUT, 0};
            ::poll(&writable, 1, 1);
        }
    }

    // Takes answers until the time comes; false when standard output failed.
    bool receiveUntil(Clock::time_point until) {
        for (;;) {
            if (!drain()) return false;
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return true;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec wait{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
            pollfd readable{m_fd, POLLIN, 0};
            ::ppoll(&readable, 1, &wait, nullptr);
        }
    }

    bool drain() {
        for (;;) {
            ArpMessage m{};
            const ssize_t n = ::recv(m_fd, &m, sizeof m, MSG_DONTWAIT);
            if (n < 0) return true;
            if (std::size_t(n) < sizeof m || ntohs(m.operation) != kArpReply ||
                ntohs(m.protocolType) != ETHERTYPE_IP || m.hardwareLength != 6 ||
                m.protocolLength != 4)
                continue;
            const std::uint32_t source = ntohl(m.senderAddress);
            if (source < m_first || source - m_first >= m_answered.size()) continue;
            if (m_answered[source - m_first]) continue;
            m_answered[source - m_first] = true;
            ArpAnswer answer;
            answer.address = source;
            std::memcpy(answer.mac.data(), m.senderMac, 6);
            if (!WriteOutputLine(FormatArpAnswer(answer))) return false;
        }
    }

    int m_fd;
    Link m_link;
    std::uint32_t m_first;
    std::vector<bool> m_answered;
    int m_rate;
};

}  // namespace

int RunArpJob(int argc, char** argv) {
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

    UniqueFd fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    if (!fd) {
        std::fprintf(stderr, "korvadesk-probe: no packet socket: %s\n", std::strerror(errno));
        return kHelperExitNoSocket;
    }
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ARP);
    local.sll_ifindex = link->index;
    const bool bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    // The socket is all this job needs the right for: nothing is sent while it is held.
    if (!DropEveryRight()) {
        std::fprintf(stderr, "korvadesk-probe: cannot drop its capabilities\n");
        return kHelperExitPrivileges;
    }
    if (!bound) {
        std::fprintf(stderr, "korvadesk-probe: cannot bind to the interface: %s\n",
                     std::strerror(errno));
        return kHelperExitNoSocket;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    const std::uint32_t count = *last - *first + 1;
    const auto limit = ArpJobTimeLimit(count, *rate);
    // However the clock or the link behaves, the job ends at its limit.
    ::alarm(unsigned(std::chrono::ceil<std::chrono::seconds>(limit).count()) + 1);
    if (!WriteOutputLine(kArpOpenLine)) return kHelperExitOutput;
    ArpAsker asker(fd.get(), *link, *first, count, *rate);
    if (!asker.run(Clock::now() + limit)) return kHelperExitOutput;
    if (!WriteOutputLine(kArpDoneLine)) return kHelperExitOutput;
    return 0;
}
