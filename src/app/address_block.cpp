#include "app/address_block.h"

#include <arpa/inet.h>

#include <cstdint>
#include <string_view>

namespace {

constexpr int kAddressBits = 32;

std::uint32_t MaskOf(int prefixLength) {
    return prefixLength == 0 ? 0u : ~std::uint32_t{0} << (kAddressBits - prefixLength);
}

struct Pieces {
    std::uint32_t address = 0;
    int prefixLength = 0;
};

// The address and the length, before the host bits are looked at.
std::optional<Pieces> Split(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string address = text.substr(0, slash);
    const std::string_view length = std::string_view(text).substr(slash + 1);
    in_addr parsed{};
    // inet_pton takes dotted decimal only (no octal, no short forms), unlike inet_aton.
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;
    if (length.empty() || length.size() > 2 || (length.size() == 2 && length[0] == '0'))
        return std::nullopt;
    int value = 0;
    for (const char c : length) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > kAddressBits) return std::nullopt;
    return Pieces{ntohl(parsed.s_addr), value};
}

}  // namespace

std::optional<AddressBlock> AddressBlock::Parse(const std::string& text) {
    const std::optional<Pieces> pieces = Split(text);
    if (!pieces || (pieces->address & ~MaskOf(pieces->prefixLength)) != 0) return std::nullopt;
    return AddressBlock{pieces->address, pieces->prefixLength};
}

AddressRange AddressBlock::hosts() const {
    const std::uint32_t last = network | ~MaskOf(prefixLength);
    if (prefixLength >= kAddressBits - 1) return AddressRange(network, last);
    return AddressRange(network + 1, last - 1);
}

std::string AddressBlockRefusal(const std::string& text) {
    const std::optional<Pieces> pieces = Split(text);
    if (!pieces) return "not an IPv4 address block (ADDRESS/LENGTH, length 0 to 32): " + text;
    const std::uint32_t network = pieces->address & MaskOf(pieces->prefixLength);
    return text + " has host bits set: " + NumberToAddress(network) + "/" +
           std::to_string(pieces->prefixLength);
}
