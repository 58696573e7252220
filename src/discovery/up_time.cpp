#include "discovery/up_time.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace {

constexpr std::int32_t kSecondsPerWeek = 604800;
constexpr std::int32_t kSecondsPerDay = 86400;
constexpr std::int32_t kSecondsPerHour = 3600;
constexpr std::int32_t kSecondsPerMinute = 60;

// Leading blanks, an optional sign, then digits up to the first other character.
std::int32_t LeadingInteger(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    std::int64_t value = 0;
    const std::int64_t limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > limit) value = limit;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        value = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::string FormatUpTime(const std::string& seconds) {
    const std::int32_t t = LeadingInteger(seconds);
    const int w = t / kSecondsPerWeek;
    const int d = (t % kSecondsPerWeek) / kSecondsPerDay;
    const int h = (t % kSecondsPerDay) / kSecondsPerHour;
    const int m = (t % kSecondsPerHour) / kSecondsPerMinute;
    const int s = t % kSecondsPerMinute;
    char text[64];
    if (w == 0 && d == 0)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, s);
    else if (w == 0)
        std::snprintf(text, sizeof text, "%dd %02d:%02d:%02d", d, h, m, s);
    else
        std::snprintf(text, sizeof text, "%02dw %dd %02d:%02d:%02d", w, d, h, m, s);
    return text;
}
