#include "address_list.h"

#include <arpa/inet.h>

#include <stdexcept>
#include <unordered_set>

#include "app/text_trim.h"

namespace kvdevice {

namespace {

// More than any test, demo or benchmark needs; a typo like 10.0.0.1-10.255.0.1 stops here.
constexpr std::uint64_t kMaxDevices = 70000;

}  // namespace

std::uint32_t ParseAddress(const std::string& text) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        throw std::invalid_argument("not an IPv4 address: \"" + text + "\"");
    return ntohl(parsed.s_addr);
}

std::string FormatAddress(std::uint32_t number) {
    return std::to_string(number >> 24) + "." + std::to_string((number >> 16) & 0xFF) + "." +
           std::to_string((number >> 8) & 0xFF) + "." + std::to_string(number & 0xFF);
}

std::vector<std::uint32_t> ParseAddressList(const std::string& text) {
    std::vector<std::uint32_t> result;
    std::unordered_set<std::uint32_t> seen;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        const std::string item(Trim(std::string_view(text).substr(pos, comma - pos)));
        pos = comma + 1;
        if (item.empty())
            throw std::invalid_argument("empty item in address list \"" + text + "\"");

        const auto dash = item.find('-');
        const std::uint32_t first =
            ParseAddress(std::string(Trim(std::string_view(item).substr(0, dash))));
        const std::uint32_t last =
            dash == std::string::npos
                ? first
                : ParseAddress(std::string(Trim(std::string_view(item).substr(dash + 1))));
        if (last < first) throw std::invalid_argument("descending range \"" + item + "\"");
        if (result.size() + (std::uint64_t(last) - first + 1) > kMaxDevices)
            throw std::invalid_argument("more than " + std::to_string(kMaxDevices) + " addresses");
        for (std::uint64_t n = first; n <= last; ++n) {
            if (!seen.insert(std::uint32_t(n)).second)
                throw std::invalid_argument("address given twice: " +
                                            FormatAddress(std::uint32_t(n)));
            result.push_back(std::uint32_t(n));
        }
    }
    return result;
}

}  // namespace kvdevice
