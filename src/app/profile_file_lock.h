#pragma once

#include <memory>
#include <string>

class ProfileFile;

// Holds the settings file for this thread against every other writer and reader that
// takes it, in this process and in others: an advisory lock (flock) on a lock file
// beside it ("setup.ini.lock" for "setup.ini"). Each write of ProfileFile takes it on its
// own; hold one across a save of several keys, or a read of several keys that must come
// from one save. A thread may take it again while it holds it.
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

    // The lock file of a settings file.
    static std::string LockPathOf(const std::string& path);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
