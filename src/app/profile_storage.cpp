#include "app/profile_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "app/unique_fd.h"
#include "app/write_all.h"

namespace {

constexpr mode_t kFileMode = 0600;
// Far more than any settings file holds; a larger one is not read into memory.
constexpr std::size_t kMaxFileSize = 16u << 20;
// mkostemp's part of the name: six letters or digits.
constexpr std::string_view kTemporarySuffix = "XXXXXX";

std::string DirectoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".setup.ini." for "setup.ini": what every temporary of that file starts with.
std::string TemporaryPrefix(const std::string& path) {
    std::string prefix = ".";
    prefix += BaseOf(path);
    return prefix += '.';
}

bool IsTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kTemporarySuffix.size() ||
        name.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

}  // namespace

ProfileRead ReadProfileBytes(const std::string& path, std::string& out) {
    out.clear();
    // O_NONBLOCK: a FIFO in place of the file must not hold the caller up.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? ProfileRead::Missing : ProfileRead::Failed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return ProfileRead::Failed;
    // A FIFO, a device (a link to /dev/zero) or a socket reads as an empty file; a
    // write replaces it with a regular one.
    if (!S_ISREG(st.st_mode)) return ProfileRead::Ok;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return ProfileRead::Failed;
        }
        if (got == 0) return ProfileRead::Ok;
        // Too large (or growing while read): neither read nor replaced.
        if (out.size() + static_cast<std::size_t>(got) > kMaxFileSize) return ProfileRead::Failed;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

bool ReplaceProfileBytes(const std::string& path, const std::string& bytes) {
    const std::string directory = DirectoryOf(path);
    std::string temp = directory + "/" + TemporaryPrefix(path) + std::string(kTemporarySuffix);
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

void RemoveStaleProfileTemporaries(const std::string& path, std::chrono::seconds olderThan) {
    UniqueFd dirFd(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return;
    DIR* dir = ::fdopendir(dirFd.get());
    if (dir == nullptr) return;
    dirFd.release();  // closedir closes it
    const std::string prefix = TemporaryPrefix(path);
    const std::time_t before = std::time(nullptr) - static_cast<std::time_t>(olderThan.count());
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryName(entry->d_name, prefix)) continue;
        struct stat st {};
        // The name itself, never what a link there points at.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtime >= before) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}
