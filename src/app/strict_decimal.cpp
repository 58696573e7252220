#include "probe/strict_decimal.h"

std::optional<long> ParseStrictDecimal(std::string_view text, long min, long max) {
    bool negative = false;
    if (!text.empty() && text.front() == '-' && min < 0) {
        negative = true;
        text.remove_prefix(1);
    }
    // Ten digits at most: every bound we read fits, and the sum cannot overflow a long.
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative && value == 0) return std::nullopt;
    if (negative) value = -value;
    if (value < min || value > max) return std::nullopt;
    return value;
}
