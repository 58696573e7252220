#include "app/profile_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "app/profile_file.h"
#include "app/same_file_key.h"
#include "app/unique_fd.h"

// One per lock file in this process. flock() alone would not let a thread take the lock
// twice (a second open of the lock file conflicts with the first), so the depth is counted
// here and the file is locked only by the outermost holder.
struct ProfileFileLock::State {
    std::recursive_mutex mutex;
    int depth = 0;  // guarded by mutex
    UniqueFd fd;    // guarded by mutex
};

namespace {

constexpr mode_t kLockFileMode = 0600;

std::shared_ptr<ProfileFileLock::State> StateFor(const std::string& key) {
    static std::mutex registryMutex;
    static std::map<std::string, std::shared_ptr<ProfileFileLock::State>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    auto& state = registry[key];
    if (!state) state = std::make_shared<ProfileFileLock::State>();
    return state;
}

UniqueFd OpenLockFile(const std::string& lockPath) {
    // O_NOFOLLOW: a link planted at the lock path is not followed to create a file elsewhere.
    UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
    if (!fd) fd.reset(::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return UniqueFd();
    return fd;
}

}  // namespace

ProfileFileLock::ProfileFileLock(const ProfileFile& file) : ProfileFileLock(file.path()) {}

ProfileFileLock::ProfileFileLock(const std::string& path) {
    const std::string lockPath = LockPathOf(path);
    // "./setup.ini" and "/abs/dir/setup.ini" are the same file: one state for both, or a
    // thread holding one spelling would wait for itself on the other.
    m_state = StateFor(SameFileKey(lockPath));
    m_state->mutex.lock();
    if (m_state->depth++ == 0) m_state->fd = OpenLockFile(lockPath);
}

ProfileFileLock::~ProfileFileLock() {
    if (--m_state->depth == 0) m_state->fd.reset();  // closing releases the flock
    m_state->mutex.unlock();
}

bool ProfileFileLock::keepsOtherProcessesOut() const {
    return m_state->fd.valid();
}

std::string ProfileFileLock::LockPathOf(const std::string& path) {
    return path + ".lock";
}
