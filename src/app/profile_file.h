#pragma once

#include <optional>
#include <string>
#include <unordered_map>

// The keys of one section as read at one moment, for a reader that needs many of them
// (one pass over the file instead of one per key). Same lookups as ProfileFile's.
class ProfileSection {
public:
    std::optional<std::string> value(const std::string& key) const;
    std::string readString(const std::string& key, const std::string& defaultValue,
                           std::size_t capacity) const;
    int readInt(const std::string& key, int defaultValue) const;

private:
    friend class ProfileFile;
    // Lower-case key name to the value of its first line in the section.
    std::unordered_map<std::string, std::string> m_values;
};

// Section/key/value settings file with the classic profile-function semantics:
// defaults on a missing file, section or key; values cut to capacity - 1; a write
// creates file, section and key; names compared without regard to case; CR LF and
// LF both read. Every write replaces the file atomically (mode 0600) under the file's
// ProfileFileLock; hold one across a save or a read of several keys.
class ProfileFile {
public:
    explicit ProfileFile(std::string path);

    // The settings file of the current directory, resolved at each access.
    static ProfileFile SetupIni();

    const std::string& path() const { return m_path; }

    std::string readString(const std::string& section, const std::string& key,
                           const std::string& defaultValue, std::size_t capacity) const;
    int readInt(const std::string& section, const std::string& key, int defaultValue) const;
    // Every key of the first section with that name (none when the file or section is missing).
    ProfileSection readSection(const std::string& section) const;

    // Creates the file, the section and the key as needed. False when nothing could be written.
    bool writeString(const std::string& section, const std::string& key, const std::string& value);
    // The write "with no key": removes the section with all its keys.
    bool removeSection(const std::string& section);
    // The write "with a key and no value": removes that one key.
    bool removeKey(const std::string& section, const std::string& key);

private:
    std::string m_path;
};
