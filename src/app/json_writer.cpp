#include "app/json_writer.h"

#include <charconv>

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\\ufffd";

void AppendUnit(std::string& out, std::uint32_t unit) {
    const char escaped[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                             kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(escaped, sizeof escaped);
}

void AppendCodePoint(std::string& out, std::uint32_t codePoint) {
    if (codePoint <= 0xFFFF) {
        AppendUnit(out, codePoint);
        return;
    }
    codePoint -= 0x10000;
    AppendUnit(out, 0xD800 + (codePoint >> 10));
    AppendUnit(out, 0xDC00 + (codePoint & 0x3FF));
}

// Bytes that go out as they are: printable ASCII but the quote and the backslash.
bool Plain(unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// The well-formed UTF-8 sequences (Unicode's table of them): the range the second byte
// must fall in after this lead byte and how many bytes follow it; 0 for a byte that
// cannot start one.
struct Lead {
    std::size_t follow = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead LeadOf(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
    if (c == 0xE0) return {2, 0xA0, 0xBF};
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {2, 0x80, 0xBF};
    if (c == 0xED) return {2, 0x80, 0x9F};
    if (c == 0xF0) return {3, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
    if (c == 0xF4) return {3, 0x80, 0x8F};
    return {};
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const std::size_t start = i;
        while (i < size && Plain(static_cast<unsigned char>(text[i]))) ++i;
        out.append(text.data() + start, i - start);
        if (i == size) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\f': out += "\\f"; break;
                case '\r': out += "\\r"; break;
                default: AppendUnit(out, c); break;  // the other controls and DEL
            }
            ++i;
            continue;
        }
        const Lead lead = LeadOf(c);
        if (lead.follow == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // A byte that breaks the sequence ends it as one U+FFFD and is read again on its
        // own: it may start the next character.
        std::uint32_t codePoint = c & (0x3F >> lead.follow);
        std::size_t taken = 1;
        for (; taken <= lead.follow && i + taken < size; ++taken) {
            const unsigned char next = static_cast<unsigned char>(text[i + taken]);
            const unsigned char low = taken == 1 ? lead.low : 0x80;
            const unsigned char high = taken == 1 ? lead.high : 0xBF;
            if (next < low || next > high) break;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (taken <= lead.follow) {
            out += kReplacement;
            i += taken;
            continue;
        }
        AppendCodePoint(out, codePoint);
        i += taken;
    }
    out += '"';
}

void JsonWriter::newLine(std::size_t depth) {
    if (m_indent < 0) return;
    m_out += '\n';
    m_out.append(depth * static_cast<std::size_t>(m_indent), ' ');
}

void JsonWriter::beforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.empty()) return;
    Level& level = m_levels.back();
    if (level.members++ > 0) m_out += ',';
    newLine(m_levels.size());
}

void JsonWriter::key(std::string_view name) {
    Level& level = m_levels.back();
    if (level.members++ > 0) m_out += ',';
    newLine(m_levels.size());
    AppendJsonString(m_out, name);
    m_out += m_indent < 0 ? ":" : ": ";
    m_afterKey = true;
}

void JsonWriter::beginObject() {
    beforeValue();
    m_out += '{';
    m_levels.push_back({true, 0});
}

void JsonWriter::beginArray() {
    beforeValue();
    m_out += '[';
    m_levels.push_back({false, 0});
}

void JsonWriter::close(char bracket) {
    const bool filled = m_levels.back().members > 0;
    m_levels.pop_back();
    if (filled) newLine(m_levels.size());
    m_out += bracket;
}

void JsonWriter::endObject() {
    close('}');
}

void JsonWriter::endArray() {
    close(']');
}

void JsonWriter::string(std::string_view text) {
    beforeValue();
    AppendJsonString(m_out, text);
}

void JsonWriter::number(std::int64_t value) {
    beforeValue();
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    m_out.append(digits, result.ptr);
}

void JsonWriter::boolean(bool value) {
    beforeValue();
    m_out += value ? "true" : "false";
}

void JsonWriter::null() {
    beforeValue();
    m_out += "null";
}
