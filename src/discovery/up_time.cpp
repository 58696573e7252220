#include "discovery/up_time.h"

#include <cstdint>
#include <cstdio>

#include "app/leading_int.h"

namespace {

constexpr std::int32_t kSecondsPerWeek = 604800;
constexpr std::int32_t kSecondsPerDay = 86400;
constexpr std::int32_t kSecondsPerHour = 3600;
constexpr std::int32_t kSecondsPerMinute = 60;

}  // namespace

std::string FormatUpTime(const std::string& seconds) {
    const std::int32_t t = LeadingIntClamped(seconds);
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
