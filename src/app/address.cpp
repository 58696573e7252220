#include "app/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "app/leading_int.h"

std::uint32_t AddressToNumber(const std::string& text) {
    // inet_aton accepts what the classic inet_addr accepts; failure reads as INADDR_NONE.
    in_addr address{};
    if (::inet_aton(text.c_str(), &address) == 0) return 0xFFFFFFFFu;
    return ntohl(address.s_addr);
}

std::string NumberToAddress(std::uint32_t number) {
    in_addr address{};
    address.s_addr = htonl(number);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
    return text;
}

std::string OctetsToAddress(int first, int second, int third, int fourth) {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", first, second, third, fourth);
    return text;
}

std::optional<Octets> AddressToOctets(const std::string& text) {
    if (text == "error") return std::nullopt;
    Octets octets{};
    std::string_view rest = text;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        std::size_t dot = i + 1 < octets.size() ? rest.find('.') : std::string_view::npos;
        std::string_view piece = rest.substr(0, dot);
        // Reduced modulo 256, a negative value included (-1 gives 255).
        octets[i] =
            static_cast<std::uint8_t>(static_cast<unsigned>(LeadingIntClamped(piece)) & 0xFFu);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return octets;
}
