#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class ProfileLines;

// The keys of one section as read at one moment, for a reader that needs many of them
// (one pass over the file instead of one per key). Same lookups as ProfileFile's.
class ProfileSection {
public:
    std::optional<std::string> value(const std::string& key) const;
    std::string readString(const std::string& key, const std::string& defaultValue,
                           std::size_t capacity) const;
    int readInt(const std::string& key, int defaultValue) const;

private:
    friend class ProfileLines;
    // The first line of a key wins, as in a lookup of that key alone.
    void add(std::string_view key, std::string value);
    // Lower-case key name to the value of its first line in the section.
    std::unordered_map<std::string, std::string> m_values;
};

// Section/key/value settings file with the classic profile-function semantics:
// defaults on a missing file, section or key; values cut to capacity - 1; a write
// creates file, section and key; names compared without regard to case; CR LF and
// LF both read. Every write replaces the file whole (mode 0600) under the file's
// ProfileFileLock, so a reader never takes that lock: it sees one save or the next. A
// change of several keys that must reach the disk together runs inside one ProfileEdit.
class ProfileFile {
public:
    explicit ProfileFile(std::string path);

    // The settings file of the current directory, resolved at each access.
    static ProfileFile SetupIni();

    const std::string& path() const { return m_path; }

    // The file as it is now, read once: reads of the copy never look at the disk again, so
    // that a reader of several sections sees them all from one save. Writes to it are refused.
    ProfileFile snapshot() const;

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
    // The lines reads see: the snapshot's, an open edit's on this thread, or the file's now.
    template <typename Read>
    auto withLines(Read&& read) const;
    // One write: in the open edit of this thread, else as an edit of its own.
    template <typename Change>
    bool change(Change&& apply);

    std::string m_path;
    std::shared_ptr<const ProfileLines> m_snapshot;
};
