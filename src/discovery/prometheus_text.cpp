#include "watch/prometheus_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence at text[i], or 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t length = 0;
    std::uint32_t point = 0;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        point = c & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

bool IsControl(std::string_view sequence) {
    const unsigned char c = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return c < 0x20 || c == 0x7F;
    // C1 controls, U+0080 to U+009F.
    return sequence.size() == 2 && c == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

}  // namespace

std::string PrometheusLabelValue(std::string_view text) {
    std::string out;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        const std::size_t step = length == 0 ? 1 : length;
        if (taken + step > kMaxLabelValueBytes) break;
        taken += step;
        const std::string_view sequence = text.substr(i, step);
        i += step;
        if (length == 0 || (IsControl(sequence) && sequence != "\n")) {
            out += kReplacement;
        } else if (sequence == "\\") {
            out += "\\\\";
        } else if (sequence == "\"") {
            out += "\\\"";
        } else if (sequence == "\n") {
            out += "\\n";
        } else {
            out += sequence;
        }
    }
    return out;
}

std::string PrometheusNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return "NaN";
    return std::string(buffer, end);
}
