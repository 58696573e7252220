#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/profile_lines.h"

class ProfileFile;

// One change of a settings file, of any number of keys and sections, that reaches the disk
// whole or not at all. While an edit is open its thread holds the file's ProfileFileLock, and
// every read and write of that file on this thread (through any ProfileFile of the same file,
// whatever the path's spelling) goes to the edit's copy, read from disk once when it began.
// commit() writes the copy as one new file renamed into place; without commit nothing of the
// edit reaches the disk.
//
// An edit opened while another of the same file is open on the thread is part of it: its
// commit keeps its changes for the outer edit (true), and ending it without commit takes back
// only the changes made since it began.
class ProfileEdit {
public:
    explicit ProfileEdit(const ProfileFile& file);
    ~ProfileEdit();

    ProfileEdit(const ProfileEdit&) = delete;
    ProfileEdit& operator=(const ProfileEdit&) = delete;

    // False when the file could not be read or may not be written: the edit cannot reach it,
    // and every write through it is refused.
    bool ok() const;

    // Ends the edit. The outermost writes the file (temporary file, flushed, one rename) and
    // removes temporaries that killed writers left; false when the file could not be
    // written, and then it is as it was.
    bool commit();

    // The copy an edit open on this thread holds for the file at path, or nullptr.
    static ProfileLines* OpenFor(const std::string& path);

    // The copy being edited; ProfileFile's writes change it.
    ProfileLines& lines();

    struct Shared;

private:
    void close();

    std::shared_ptr<Shared> m_shared;
    // Nested: the copy as it was when this edit began, put back when it ends without commit.
    std::optional<ProfileLines> m_savepoint;
    bool m_open = true;
};
