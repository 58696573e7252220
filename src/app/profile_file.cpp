#include "app/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/leading_int.h"
#include "app/paths.h"
#include "app/profile_file_lock.h"
#include "app/text_trim.h"
#include "app/unique_fd.h"
#include "app/write_all.h"

namespace {

constexpr mode_t kFileMode = 0600;

// What the integer read skips before the sign: blanks and line ends.
constexpr std::string_view kIntBlanks = " \t\r\n";

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// One line of the file with what it means; text is kept as read so that an edit
// changes only the lines it must.
struct Line {
    enum class Kind { Other, Section, Key } kind = Kind::Other;
    std::string text;
    std::string_view name() const {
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
    std::string_view value() const {
        std::string_view view(text);
        view.remove_prefix(view.find('=') + 1);
        return view;
    }
};

Line Classify(std::string text) {
    Line line;
    std::string_view trimmed = Trim(text);
    if (!trimmed.empty() && trimmed.front() == '[')
        line.kind = Line::Kind::Section;
    else if (!trimmed.empty() && trimmed.front() != ';' && text.find('=') != std::string::npos)
        line.kind = Line::Kind::Key;
    line.text = std::move(text);
    return line;
}

std::vector<Line> SplitLines(const std::string& bytes) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string text = bytes.substr(start, end - start);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        lines.push_back(Classify(std::move(text)));
        start = end + 1;
    }
    return lines;
}

enum class ReadStatus { Ok, Missing, Failed };

// Far more than any settings file holds; a larger one is not read into memory.
constexpr std::size_t kMaxFileSize = 16u << 20;

ReadStatus ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    // O_NONBLOCK: a FIFO in place of the file must not hold the caller up.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return ReadStatus::Failed;
    // A FIFO, a device (a link to /dev/zero) or a socket reads as an empty file; a
    // write replaces it with a regular one.
    if (!S_ISREG(st.st_mode)) return ReadStatus::Ok;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return ReadStatus::Failed;
        }
        if (got == 0) return ReadStatus::Ok;
        // Too large (or growing while read): neither read nor replaced.
        if (out.size() + static_cast<std::size_t>(got) > kMaxFileSize) return ReadStatus::Failed;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// Index of the first line of the first section with this name, past its header.
std::optional<std::size_t> FindSection(const std::vector<Line>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Line::Kind::Section && SameName(lines[i].name(), section))
            return i + 1;
    return std::nullopt;
}

std::size_t SectionEnd(const std::vector<Line>& lines, std::size_t begin) {
    while (begin < lines.size() && lines[begin].kind != Line::Kind::Section) ++begin;
    return begin;
}

std::optional<std::string> LookUp(const std::string& path, std::string_view section,
                                  std::string_view key) {
    std::string bytes;
    if (ReadWholeFile(path, bytes) != ReadStatus::Ok) return std::nullopt;
    std::vector<Line> lines = SplitLines(bytes);
    auto begin = FindSection(lines, section);
    if (!begin) return std::nullopt;
    for (std::size_t i = *begin, end = SectionEnd(lines, *begin); i < end; ++i)
        if (lines[i].kind == Line::Kind::Key && SameName(lines[i].name(), key)) {
            std::string_view value = lines[i].value();
            return std::string(value.substr(0, value.find('\0')));
        }
    return std::nullopt;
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

std::string DirectoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Temporary file in the same folder, flushed to disk, then renamed over the file:
// a crash leaves either the old file or the new one, never a mix.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
    std::string directory = DirectoryOf(path);
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string temp = directory + "/." + base + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return false;
    bool ok =
        ::fchmod(fd.get(), kFileMode) == 0 && WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    ok = (::close(fd.release()) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return true;
}

template <typename Edit>
bool Modify(const std::string& path, Edit&& edit) {
    // Threads of this process and other processes alike: each read-modify-write runs alone.
    ProfileFileLock lock(path);
    std::string bytes;
    switch (ReadWholeFile(path, bytes)) {
        case ReadStatus::Failed:
            return false;  // never replace a file we could not read
        case ReadStatus::Ok:
            // A read-only file stays unchanged, as it would on a write in place.
            if (::access(path.c_str(), W_OK) != 0) return false;
            break;
        case ReadStatus::Missing:
            break;
    }
    std::vector<Line> lines = SplitLines(bytes);
    edit(lines);
    std::string out;
    for (const Line& line : lines) {
        out += line.text;
        out += '\n';
    }
    return ReplaceFile(path, out);
}

std::string LowerName(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

// The classic integer read: leading blanks, a sign, then the leading decimal digits,
// wrapping like the 32-bit arithmetic of the classic reader instead of overflowing.
int ParseInt(const std::optional<std::string>& value, int defaultValue) {
    if (!value || value->empty()) return defaultValue;
    return LeadingIntWrapped(*value, kIntBlanks);
}

}  // namespace

ProfileFile::ProfileFile(std::string path) : m_path(std::move(path)) {}

ProfileFile ProfileFile::SetupIni() {
    return ProfileFile(SetupIniPath());
}

std::string ProfileFile::readString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, std::size_t capacity) const {
    if (capacity == 0) return {};
    std::string value = LookUp(m_path, Trim(section), Trim(key)).value_or(defaultValue);
    if (value.size() > capacity - 1) value.resize(capacity - 1);
    return value;
}

int ProfileFile::readInt(const std::string& section, const std::string& key,
                         int defaultValue) const {
    return ParseInt(LookUp(m_path, Trim(section), Trim(key)), defaultValue);
}

ProfileSection ProfileFile::readSection(const std::string& section) const {
    ProfileSection result;
    std::string bytes;
    if (ReadWholeFile(m_path, bytes) != ReadStatus::Ok) return result;
    std::vector<Line> lines = SplitLines(bytes);
    auto begin = FindSection(lines, Trim(section));
    if (!begin) return result;
    for (std::size_t i = *begin, end = SectionEnd(lines, *begin); i < end; ++i)
        if (lines[i].kind == Line::Kind::Key) {
            std::string_view value = lines[i].value();
            // The first line of a key wins, as in a lookup of that key alone.
            result.m_values.try_emplace(LowerName(lines[i].name()),
                                        value.substr(0, value.find('\0')));
        }
    return result;
}

std::optional<std::string> ProfileSection::value(const std::string& key) const {
    auto found = m_values.find(LowerName(Trim(key)));
    if (found == m_values.end()) return std::nullopt;
    return found->second;
}

std::string ProfileSection::readString(const std::string& key, const std::string& defaultValue,
                                       std::size_t capacity) const {
    if (capacity == 0) return {};
    std::string text = value(key).value_or(defaultValue);
    if (text.size() > capacity - 1) text.resize(capacity - 1);
    return text;
}

int ProfileSection::readInt(const std::string& key, int defaultValue) const {
    return ParseInt(value(key), defaultValue);
}

bool ProfileFile::writeString(const std::string& section, const std::string& key,
                              const std::string& value) {
    if (!ValidSection(section) || !ValidKey(key) || HasLineBreakOrZero(value)) return false;
    const std::string_view sectionName = Trim(section);
    const std::string_view keyName = Trim(key);
    std::string keyLine = std::string(keyName) + "=" + value;
    return Modify(m_path, [&](std::vector<Line>& lines) {
        auto begin = FindSection(lines, sectionName);
        if (!begin) {
            if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back(Line{});
            lines.push_back(Classify(SectionHeader(sectionName)));
            lines.push_back(Classify(keyLine));
            return;
        }
        std::size_t end = SectionEnd(lines, *begin);
        for (std::size_t i = *begin; i < end; ++i)
            if (lines[i].kind == Line::Kind::Key && SameName(lines[i].name(), keyName)) {
                lines[i] = Classify(keyLine);
                return;
            }
        // After the section's last non-blank line, so the blank line before the next section stays.
        std::size_t at = end;
        while (at > *begin && Trim(lines[at - 1].text).empty()) --at;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Classify(keyLine));
    });
}

bool ProfileFile::removeSection(const std::string& section) {
    if (!ValidSection(section)) return false;
    const std::string_view sectionName = Trim(section);
    return Modify(m_path, [&](std::vector<Line>& lines) {
        // Every copy of the section goes, so that no older duplicate shows through.
        while (auto begin = FindSection(lines, sectionName)) {
            std::size_t end = SectionEnd(lines, *begin);
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*begin - 1),
                        lines.begin() + static_cast<std::ptrdiff_t>(end));
        }
    });
}

bool ProfileFile::removeKey(const std::string& section, const std::string& key) {
    if (!ValidSection(section) || !ValidKey(key)) return false;
    const std::string_view sectionName = Trim(section);
    const std::string_view keyName = Trim(key);
    return Modify(m_path, [&](std::vector<Line>& lines) {
        auto begin = FindSection(lines, sectionName);
        if (!begin) return;
        std::size_t end = SectionEnd(lines, *begin);
        for (std::size_t i = *begin; i < end;) {
            if (lines[i].kind == Line::Kind::Key && SameName(lines[i].name(), keyName)) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                --end;
            } else {
                ++i;
            }
        }
    });
}
