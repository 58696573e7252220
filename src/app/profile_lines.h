#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ProfileSection;

// The text of a settings file held as its lines, with the classic profile semantics: the
// first section of a name and the first line of a key count; names are compared without
// regard to ASCII case and without their outer blanks; CR LF and LF both read. Lines are
// kept as read, so that a change touches only the lines it must.
class ProfileLines {
public:
    ProfileLines() = default;
    explicit ProfileLines(const std::string& bytes);

    // The whole text, each line ending in LF.
    std::string text() const;

    // The key's value up to a zero byte; std::nullopt when the section or the key is missing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // Every key of the first section with that name.
    ProfileSection section(std::string_view name) const;

    // Names and value as the caller has checked them (no line break, no zero byte). Creates the
    // section and the key as needed; replaces an existing value in place.
    void setValue(std::string_view section, std::string_view key, std::string_view value);
    // Removes every section of that name with all its keys.
    void removeSection(std::string_view section);
    // Removes every line of that key in the first section of that name.
    void removeKey(std::string_view section, std::string_view key);

private:
    struct Line {
        enum class Kind { Other, Section, Key } kind = Kind::Other;
        std::string text;
        std::string_view name() const;
        std::string_view value() const;
    };
    static Line Classify(std::string text);
    std::optional<std::size_t> findSection(std::string_view name) const;
    std::size_t sectionEnd(std::size_t begin) const;

    std::vector<Line> m_lines;
};
