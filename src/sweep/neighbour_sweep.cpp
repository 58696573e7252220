#include "sweep/neighbour_sweep.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/unique_fd.h"
#include "probe/arp_helper_protocol.h"
#include "probe/probe_helper_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The helper's first line comes once its socket is open.
constexpr std::chrono::milliseconds kOpenLineTimeout{5000};
// Beyond the job's own limit, for starting and ending it.
constexpr std::chrono::milliseconds kJobSlack{2000};

bool isEthernetLike(const char* name) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return probe && ::ioctl(probe.get(), SIOCGIFHWADDR, &request) == 0 &&
           request.ifr_hwaddr.sa_family == ARPHRD_ETHER;
}

std::string addressText(std::uint32_t address) {
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

std::optional<OnLinkPart> FindOnLinkPart(std::uint32_t local, const AddressRange& range) {
    if (range.empty()) return std::nullopt;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<OnLinkPart> part;
    for (ifaddrs* a = list; a && !part; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
        if (ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr) != local) continue;
        if ((a->ifa_flags & IFF_UP) == 0 ||
            (a->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_NOARP)) != 0)
            break;
        const std::uint32_t mask =
            ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        // A /31 or /32 has no network and broadcast address to leave out.
        const std::uint32_t network = local & mask;
        const std::uint32_t broadcast = network | ~mask;
        const bool small = mask >= 0xFFFFFFFEu;
        const std::uint32_t hostFirst = small ? network : network + 1;
        const std::uint32_t hostLast = small ? broadcast : broadcast - 1;
        const std::uint32_t first = std::max(range.start(), hostFirst);
        const std::uint32_t last = std::min(range.end(), hostLast);
        if (first > last || !isEthernetLike(a->ifa_name)) break;
        part = OnLinkPart{a->ifa_name, first,
                          last - first >= kMaxArpAddresses ? first + (kMaxArpAddresses - 1) : last};
    }
    ::freeifaddrs(list);
    return part;
}

std::size_t NeighbourAnswers::silentCount() const {
    if (outcome != Outcome::Answered) return 0;
    std::size_t silent = 0;
    for (std::size_t i = 0; i < getsRequest.size(); ++i)
        if (!getsRequest[i] && first + i != local) ++silent;
    return silent;
}

bool ArpPhaseHelps(const OnLinkPart& part, std::size_t inFlightLimit) {
    return std::size_t(part.last - part.first) + 1 > inFlightLimit;
}

NeighbourAnswers AskSegmentFirst(const SweepOptions& options, std::uint32_t local,
                                 const AddressRange& range, std::size_t inFlightLimit,
                                 int wakeFd) {
    NeighbourAnswers result;
    if (options.arpRate < 0) return result;
    const int rate =
        options.arpRate != 0 ? std::min(options.arpRate, kMaxArpRate) : kDefaultArpRate;
    const std::string helperPath =
        options.arpHelperPath.empty() ? ProbeHelperPathBesideProgram() : options.arpHelperPath;
    if (helperPath.empty() || ::access(helperPath.c_str(), X_OK) != 0) return result;
    const auto part = FindOnLinkPart(local, range);
    if (!part || !ArpPhaseHelps(*part, inFlightLimit)) return result;

    auto helper = ProbeHelperProcess::Start(
        helperPath, {kArpJobName, part->interfaceName, addressText(part->first),
                     addressText(part->last), std::to_string(rate)});
    if (!helper) return result;
    const std::uint32_t count = part->last - part->first + 1;
    const auto start = Clock::now();
    const auto deadline = start + ArpJobTimeLimit(count, rate) + kJobSlack;
    std::vector<bool> getsRequest(count, false);
    bool opened = false;
    for (;;) {
        // Every complete line first, then wait for more (or the stop).
        while (auto line = helper->readLine(std::chrono::milliseconds(0))) {
            if (!opened) {
                if (*line != kArpOpenLine) return result;
                opened = true;
                continue;
            }
            if (*line == kArpDoneLine) {
                helper->finish(kJobSlack);
                result.outcome = NeighbourAnswers::Outcome::Answered;
                result.first = part->first;
                result.local = local;
                result.getsRequest = std::move(getsRequest);
                return result;
            }
            // An answer, or an address the job cannot vouch is silent: both are asked.
            const auto answer = ParseArpAnswer(*line);
            const auto address = answer ? std::optional(answer->address) : ParseArpUnknown(*line);
            // Anything else is no line of this job's: nothing more is taken from it.
            if (!address || *address < part->first || *address > part->last) return result;
            getsRequest[*address - part->first] = true;
        }
        const auto now = Clock::now();
        const auto limit = opened ? deadline : std::min(deadline, start + kOpenLineTimeout);
        if (helper->outputFd() < 0 || now >= limit) return result;
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {helper->outputFd(), POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
        if (::poll(fds, 2, int(left)) > 0 && fds[0].revents != 0) {
            result.outcome = NeighbourAnswers::Outcome::Stopped;
            return result;  // the helper is killed as it goes
        }
    }
}

std::string FormatSilentNeighboursLine(std::size_t silent) {
    return "Neighbour sweep: " + std::to_string(silent) +
           " on-link addresses did not answer ARP and got no request.";
}
