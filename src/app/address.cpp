#include "app/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string_view>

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

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a piece the way atoi does: blanks, an optional sign, digits up to the first
// other character. Out-of-range values stop at the int limits, as the classic runtime's do.
int ReadDecimal(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && IsSpace(piece[i])) ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '-' || piece[i] == '+')) negative = piece[i++] == '-';
    long long value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

}  // namespace

std::optional<Octets> AddressToOctets(const std::string& text) {
    if (text == "error") return std::nullopt;
    Octets octets{};
    std::string_view rest = text;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        std::size_t dot = i + 1 < octets.size() ? rest.find('.') : std::string_view::npos;
        std::string_view piece = rest.substr(0, dot);
        // Reduced modulo 256, a negative value included (-1 gives 255).
        octets[i] = static_cast<std::uint8_t>(static_cast<unsigned>(ReadDecimal(piece)) & 0xFFu);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return octets;
}
