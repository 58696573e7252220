#include "app/profile_file.h"

#include <string_view>
#include <utility>

#include "app/leading_int.h"
#include "app/paths.h"
#include "app/profile_edit.h"
#include "app/profile_lines.h"
#include "app/profile_storage.h"
#include "app/text_trim.h"

namespace {

// What the integer read skips before the sign: blanks and line ends.
constexpr std::string_view kIntBlanks = " \t\r\n";

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerName(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

bool HasLineBreakOrZero(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Names that could not be read back as the same section or key would silently
// write somewhere else; such writes are refused.
bool ValidSection(std::string_view section) {
    return !HasLineBreakOrZero(section);
}

bool ValidKey(std::string_view key) {
    std::string_view trimmed = Trim(key);
    return !trimmed.empty() && !HasLineBreakOrZero(key) && key.find('=') == std::string::npos &&
           trimmed.front() != '[' && trimmed.front() != ';';
}

// The classic integer read: leading blanks, a sign, then the leading decimal digits,
// wrapping like the 32-bit arithmetic of the classic reader instead of overflowing.
int ParseInt(const std::optional<std::string>& value, int defaultValue) {
    if (!value || value->empty()) return defaultValue;
    return LeadingIntWrapped(*value, kIntBlanks);
}

std::string Cut(std::string text, std::size_t capacity) {
    if (text.size() > capacity - 1) text.resize(capacity - 1);
    return text;
}

}  // namespace

ProfileFile::ProfileFile(std::string path) : m_path(std::move(path)) {}

ProfileFile ProfileFile::SetupIni() {
    return ProfileFile(SetupIniPath());
}

template <typename Read>
auto ProfileFile::withLines(Read&& read) const {
    if (m_snapshot) return read(*m_snapshot);
    if (const ProfileLines* open = ProfileEdit::OpenFor(m_path)) return read(*open);
    std::string bytes;
    if (ReadProfileBytes(m_path, bytes) != ProfileRead::Ok) return read(ProfileLines());
    return read(ProfileLines(bytes));
}

template <typename Change>
bool ProfileFile::change(Change&& apply) {
    if (m_snapshot) return false;
    ProfileEdit edit(*this);
    if (!edit.ok()) return false;
    apply(edit.lines());
    // The lines as the file will read back (a line that ends in CR loses it once written
    // with its LF), so that the next change of the edit sees what a reader of the file
    // would.
    edit.lines() = ProfileLines(edit.lines().text());
    return edit.commit();
}

ProfileFile ProfileFile::snapshot() const {
    ProfileFile copy(m_path);
    copy.m_snapshot = withLines(
        [](const ProfileLines& lines) { return std::make_shared<const ProfileLines>(lines); });
    return copy;
}

std::string ProfileFile::readString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, std::size_t capacity) const {
    if (capacity == 0) return {};
    return Cut(withLines([&](const ProfileLines& lines) {
                   return lines.value(section, key);
               }).value_or(defaultValue),
               capacity);
}

int ProfileFile::readInt(const std::string& section, const std::string& key,
                         int defaultValue) const {
    return ParseInt(withLines([&](const ProfileLines& lines) { return lines.value(section, key); }),
                    defaultValue);
}

ProfileSection ProfileFile::readSection(const std::string& section) const {
    return withLines([&](const ProfileLines& lines) { return lines.section(section); });
}

void ProfileSection::add(std::string_view key, std::string value) {
    m_values.try_emplace(LowerName(key), std::move(value));
}

std::optional<std::string> ProfileSection::value(const std::string& key) const {
    auto found = m_values.find(LowerName(Trim(key)));
    if (found == m_values.end()) return std::nullopt;
    return found->second;
}

std::string ProfileSection::readString(const std::string& key, const std::string& defaultValue,
                                       std::size_t capacity) const {
    if (capacity == 0) return {};
    return Cut(value(key).value_or(defaultValue), capacity);
}

int ProfileSection::readInt(const std::string& key, int defaultValue) const {
    return ParseInt(value(key), defaultValue);
}

bool ProfileFile::writeString(const std::string& section, const std::string& key,
                              const std::string& value) {
    if (!ValidSection(section) || !ValidKey(key) || HasLineBreakOrZero(value)) return false;
    return change([&](ProfileLines& lines) { lines.setValue(section, key, value); });
}

bool ProfileFile::removeSection(const std::string& section) {
    if (!ValidSection(section)) return false;
    return change([&](ProfileLines& lines) { lines.removeSection(section); });
}

bool ProfileFile::removeKey(const std::string& section, const std::string& key) {
    if (!ValidSection(section) || !ValidKey(key)) return false;
    return change([&](ProfileLines& lines) { lines.removeKey(section, key); });
}
