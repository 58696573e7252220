#include "app/profile_lines.h"

#include <algorithm>
#include <utility>

#include "app/profile_file.h"
#include "app/text_trim.h"

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

std::string SectionHeader(std::string_view name) {
    // Built by appending: GCC 12 at -O3 warns (-Wrestrict) on "[" + std::string(...).
    std::string header;
    header.reserve(name.size() + 2);
    header += '[';
    header += name;
    header += ']';
    return header;
}

std::string KeyLine(std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line += key;
    line += '=';
    line += value;
    return line;
}

std::string UpToZero(std::string_view value) {
    return std::string(value.substr(0, value.find('\0')));
}

}  // namespace

std::string_view ProfileLines::Line::name() const {
    if (kind == Kind::Section) {
        std::string_view view = Trim(text);
        view.remove_prefix(1);
        if (auto close = view.rfind(']'); close != std::string_view::npos)
            view = view.substr(0, close);
        return Trim(view);
    }
    if (kind == Kind::Key) return Trim(std::string_view(text).substr(0, text.find('=')));
    return {};
}

std::string_view ProfileLines::Line::value() const {
    std::string_view view(text);
    view.remove_prefix(view.find('=') + 1);
    return view;
}

ProfileLines::Line ProfileLines::Classify(std::string text) {
    Line line;
    std::string_view trimmed = Trim(text);
    if (!trimmed.empty() && trimmed.front() == '[')
        line.kind = Line::Kind::Section;
    else if (!trimmed.empty() && trimmed.front() != ';' && text.find('=') != std::string::npos)
        line.kind = Line::Kind::Key;
    line.text = std::move(text);
    return line;
}

ProfileLines::ProfileLines(const std::string& bytes) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string text = bytes.substr(start, end - start);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        m_lines.push_back(Classify(std::move(text)));
        start = end + 1;
    }
}

std::string ProfileLines::text() const {
    std::string out;
    for (const Line& line : m_lines) {
        out += line.text;
        out += '\n';
    }
    return out;
}

// Index of the first line of the first section with this name, past its header.
std::optional<std::size_t> ProfileLines::findSection(std::string_view name) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].kind == Line::Kind::Section && SameName(m_lines[i].name(), name))
            return i + 1;
    return std::nullopt;
}

std::size_t ProfileLines::sectionEnd(std::size_t begin) const {
    while (begin < m_lines.size() && m_lines[begin].kind != Line::Kind::Section) ++begin;
    return begin;
}

std::optional<std::string> ProfileLines::value(std::string_view section,
                                               std::string_view key) const {
    section = Trim(section);
    key = Trim(key);
    auto begin = findSection(section);
    if (!begin) return std::nullopt;
    for (std::size_t i = *begin, end = sectionEnd(*begin); i < end; ++i)
        if (m_lines[i].kind == Line::Kind::Key && SameName(m_lines[i].name(), key))
            return UpToZero(m_lines[i].value());
    return std::nullopt;
}

ProfileSection ProfileLines::section(std::string_view name) const {
    ProfileSection result;
    auto begin = findSection(Trim(name));
    if (!begin) return result;
    for (std::size_t i = *begin, end = sectionEnd(*begin); i < end; ++i)
        if (m_lines[i].kind == Line::Kind::Key)
            result.add(m_lines[i].name(), UpToZero(m_lines[i].value()));
    return result;
}

void ProfileLines::setValue(std::string_view section, std::string_view key,
                            std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    auto begin = findSection(section);
    if (!begin) {
        if (!m_lines.empty() && !Trim(m_lines.back().text).empty()) m_lines.push_back(Line{});
        m_lines.push_back(Classify(SectionHeader(section)));
        m_lines.push_back(Classify(KeyLine(key, value)));
        return;
    }
    std::size_t end = sectionEnd(*begin);
    for (std::size_t i = *begin; i < end; ++i)
        if (m_lines[i].kind == Line::Kind::Key && SameName(m_lines[i].name(), key)) {
            m_lines[i] = Classify(KeyLine(key, value));
            return;
        }
    // After the section's last non-blank line, so the blank line before the next section stays.
    std::size_t at = end;
    while (at > *begin && Trim(m_lines[at - 1].text).empty()) --at;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at),
                   Classify(KeyLine(key, value)));
}

void ProfileLines::removeSection(std::string_view section) {
    section = Trim(section);
    // Every copy of the section goes, so that no older duplicate shows through.
    while (auto begin = findSection(section)) {
        std::size_t end = sectionEnd(*begin);
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(*begin - 1),
                      m_lines.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

void ProfileLines::removeKey(std::string_view section, std::string_view key) {
    section = Trim(section);
    key = Trim(key);
    auto begin = findSection(section);
    if (!begin) return;
    std::size_t end = sectionEnd(*begin);
    for (std::size_t i = *begin; i < end;) {
        if (m_lines[i].kind == Line::Kind::Key && SameName(m_lines[i].name(), key)) {
            m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
            --end;
        } else {
            ++i;
        }
    }
}
