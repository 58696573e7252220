#include "probe/arp_helper_protocol.h"

#include <cstdio>

#include "probe/strict_decimal.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<std::uint32_t> ParseArpAddressArgument(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const auto dot = text.find('.');
        if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
        const auto value = ParseStrictDecimal(text.substr(0, dot), 0, 255);
        if (!value) return std::nullopt;
        address = (address << 8) | std::uint32_t(*value);
        if (part < 3) text.remove_prefix(dot + 1);
    }
    return address;
}

std::optional<int> ParseArpRateArgument(std::string_view text) {
    const auto value = ParseStrictDecimal(text, 1, kMaxArpRate);
    if (!value) return std::nullopt;
    return int(*value);
}

bool IsInterfaceNameArgument(std::string_view text) {
    if (text.empty() || text.size() > 15) return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return text != "." && text != "..";
}

std::chrono::milliseconds ArpJobTimeLimit(std::uint32_t count, int rate) {
    const long long sending = (2LL * count * 1000 + rate - 1) / (rate > 0 ? rate : 1);
    return std::chrono::milliseconds(sending) + 2 * kArpAnswerWait + std::chrono::seconds(1);
}

std::string FormatArpAnswer(const ArpAnswer& answer) {
    char line[48];
    const std::uint32_t a = answer.address;
    const auto& m = answer.mac;
    std::snprintf(line, sizeof line, "%u.%u.%u.%u %02x:%02x:%02x:%02x:%02x:%02x", a >> 24,
                  (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, m[0], m[1], m[2], m[3], m[4], m[5]);
    return line;
}

std::optional<ArpAnswer> ParseArpAnswer(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    ArpAnswer answer;
    const auto address = ParseArpAddressArgument(line.substr(0, space));
    if (!address) return std::nullopt;
    answer.address = *address;
    const std::string_view mac = line.substr(space + 1);
    if (mac.size() != 17) return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = hexDigit(mac[i * 3]);
        const int low = hexDigit(mac[i * 3 + 1]);
        if (high < 0 || low < 0 || (i < 5 && mac[i * 3 + 2] != ':')) return std::nullopt;
        answer.mac[i] = std::uint8_t(high * 16 + low);
    }
    return answer;
}
