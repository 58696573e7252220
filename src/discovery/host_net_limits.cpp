#include "sweep/host_net_limits.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "app/unique_fd.h"

namespace {

std::optional<long long> ReadNumberFile(const char* path) {
    std::ifstream in(path);
    long long value = 0;
    if (!(in >> value) || value <= 0) return std::nullopt;
    return value;
}

// The arp_cache table's NDTA_THRESH3 from an RTM_GETNEIGHTBL dump: other network
// namespaces than the first have no gc_thresh files in /proc.
std::optional<std::size_t> ReadThresholdFromNetlink() {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd) return std::nullopt;
    timeval wait{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        ndtmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGHTBL;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ndtm_family = AF_INET;
    if (::send(fd.get(), &request, sizeof request, 0) != sizeof request) return std::nullopt;

    std::optional<std::size_t> found;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return found;
        std::size_t left = std::size_t(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return found;
            if (h->nlmsg_type != RTM_NEWNEIGHTBL) continue;
            const auto* table = static_cast<const ndtmsg*>(NLMSG_DATA(h));
            if (table->ndtm_family != AF_INET) continue;
            int attrLeft = int(h->nlmsg_len) - int(NLMSG_LENGTH(sizeof(ndtmsg)));
            auto* attr = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(NLMSG_DATA(h)) +
                                                   NLMSG_ALIGN(sizeof(ndtmsg)));
            std::optional<std::uint32_t> threshold;
            bool isArp = false;
            for (; RTA_OK(attr, attrLeft); attr = RTA_NEXT(attr, attrLeft)) {
                const std::size_t payload = RTA_PAYLOAD(attr);
                if (attr->rta_type == NDTA_NAME) {
                    const char* name = static_cast<const char*>(RTA_DATA(attr));
                    isArp = std::string(name, strnlen(name, payload)) == "arp_cache";
                } else if (attr->rta_type == NDTA_THRESH3 && payload >= sizeof(std::uint32_t)) {
                    std::uint32_t value = 0;
                    std::memcpy(&value, RTA_DATA(attr), sizeof value);
                    threshold = value;
                }
            }
            if (isArp && threshold && *threshold > 0) found = *threshold;
        }
    }
}

}  // namespace

std::optional<std::size_t> ReadNeighbourTableLimit() {
    if (auto value = ReadNumberFile("/proc/sys/net/ipv4/neigh/default/gc_thresh3"))
        return std::size_t(*value);
    return ReadThresholdFromNetlink();
}

std::optional<int> ReadSendBufferLimit() {
    if (auto value = ReadNumberFile("/proc/sys/net/core/wmem_max"))
        return int(std::min<long long>(*value, 1 << 30));
    return std::nullopt;
}
