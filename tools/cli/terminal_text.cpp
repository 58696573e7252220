#include "output/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace {

void appendHex(std::string& out, unsigned char byte) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
}

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
std::size_t sequenceLength(const std::string& text, std::size_t i, std::uint32_t* codePoint) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    std::uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *codePoint = cp;
    return length;
}

}  // namespace

std::string EscapeForTerminal(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += "\\\\";
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            appendHex(out, byte);
            ++i;
        } else if (byte < 0x80) {
            out += char(byte);
            ++i;
        } else {
            std::uint32_t cp = 0;
            const std::size_t length = sequenceLength(text, i, &cp);
            if (length == 0 || (cp >= 0x80 && cp <= 0x9F)) {
                // C1 controls (U+0080..U+009F) act on terminals too.
                const std::size_t bytes = length == 0 ? 1 : length;
                for (std::size_t k = 0; k < bytes; ++k)
                    appendHex(out, static_cast<unsigned char>(text[i + k]));
                i += bytes;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    return out;
}

std::size_t DisplayLength(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}
