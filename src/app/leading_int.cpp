#include "app/leading_int.h"

#include <algorithm>
#include <climits>
#include <cstdint>

LeadingDigits ScanLeadingDigits(std::string_view text, std::size_t pos, std::string_view blanks) {
    LeadingDigits scan;
    while (pos < text.size() && blanks.find(text[pos]) != std::string_view::npos) ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        scan.negative = text[pos++] == '-';
    const std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    scan.digits = text.substr(first, pos - first);
    scan.end = pos;
    return scan;
}

int LeadingDigitsClamped(std::string_view text) {
    LeadingDigits scan;
    scan.end = std::min(text.find_first_not_of("0123456789"), text.size());
    scan.digits = text.substr(0, scan.end);
    return ClampedInt(scan);
}

int ClampedInt(const LeadingDigits& scan) {
    // One past INT_MAX is as far as the digits need to go: its negative is INT_MIN.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    for (char c : scan.digits) {
        value = value * 10 + (c - '0');
        if (value > kLimit) value = kLimit;
    }
    if (scan.negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

int WrappedInt(const LeadingDigits& scan) {
    std::uint32_t number = 0;
    for (char c : scan.digits) number = number * 10u + static_cast<std::uint32_t>(c - '0');
    if (scan.negative) number = 0u - number;
    return static_cast<int>(number);
}
