#include "app/cidr_range.h"

#include <arpa/inet.h>

#include <cstdint>

std::optional<AddressRange> ParseCidrRange(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string address = text.substr(0, slash);
    const std::string prefixText = text.substr(slash + 1);
    if (prefixText.empty() || prefixText.size() > 2) return std::nullopt;
    int prefix = 0;
    for (const char c : prefixText) {
        if (c < '0' || c > '9') return std::nullopt;
        prefix = prefix * 10 + (c - '0');
    }
    if (prefix > 32) return std::nullopt;
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;

    const std::uint32_t number = ntohl(parsed.s_addr);
    const std::uint32_t mask = prefix == 0 ? 0u : ~std::uint32_t(0) << (32 - prefix);
    const std::uint32_t network = number & mask;
    const std::uint32_t broadcast = network | ~mask;
    if (prefix >= 31) return AddressRange(network, broadcast);
    return AddressRange(network + 1, broadcast - 1);
}
