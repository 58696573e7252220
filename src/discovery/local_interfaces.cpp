#include "discovery/local_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>

#include "app/address.h"

int ListLocalAddresses(std::vector<std::string>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    // The adapters rather than the host name: on Linux the name usually resolves to
    // 127.0.1.1 only, which would leave broadcast discovery with nothing to send from.
    if (::getifaddrs(&list) != 0) return errno;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        std::string text = NumberToAddress(ntohl(address->sin_addr.s_addr));
        if (!text.empty()) out.push_back(std::move(text));
    }
    ::freeifaddrs(list);
    return static_cast<int>(out.size());
}

std::optional<std::uint32_t> LocalNetmask(const std::string& address) {
    in_addr wanted{};
    if (::inet_pton(AF_INET, address.c_str(), &wanted) != 1) return std::nullopt;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::uint32_t> mask;
    for (const ifaddrs* entry = list; entry != nullptr && !mask; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_netmask == nullptr || (entry->ifa_flags & IFF_UP) == 0)
            continue;
        if (reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr !=
            wanted.s_addr)
            continue;
        mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
    }
    ::freeifaddrs(list);
    return mask;
}
