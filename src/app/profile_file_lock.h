#pragma once

#include <memory>
#include <string>

class ProfileFile;

// Holds the settings file for this thread against every other writer and reader that
// takes it, in this process and in others: an advisory lock (flock) on a lock file
// beside it ("setup.ini.lock" for "setup.ini"). Every write of the file takes it (a
// ProfileEdit holds it from its read of the file to its one rename); readers never do,
// since every save replaces the file whole. A thread may take it again while it holds it.
//
// When the lock file can be neither created nor opened (a folder without write rights),
// other processes are not kept out; this process's threads still are.
class ProfileFileLock {
public:
    explicit ProfileFileLock(const ProfileFile& file);
    explicit ProfileFileLock(const std::string& path);
    ~ProfileFileLock();

    ProfileFileLock(const ProfileFileLock&) = delete;
    ProfileFileLock& operator=(const ProfileFileLock&) = delete;

    // True when the lock file is locked: no other process is inside a save of the file.
    bool keepsOtherProcessesOut() const;

    // The lock file of a settings file.
    static std::string LockPathOf(const std::string& path);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
