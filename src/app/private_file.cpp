#include "app/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder others may write to lets them plant links and files among ours: ours is
// narrowed to 0700, another user's is refused.
bool MadePrivate(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return ::chmod(path.c_str(), kPrivateDirMode) == 0;
}

// A new file with mode 0600 beside path (same folder, so a rename can put it in place);
// its name comes back in temp.
UniqueFd CreateTemporaryBeside(const std::string& path, std::string& temp) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    temp = (slash == std::string::npos ? std::string("./") : directory) + "." + base + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return fd;
    // mkostemp already uses 0600; said again so that no umask or future change widens it.
    if (::fchmod(fd.get(), kPrivateFileMode) != 0) {
        ::unlink(temp.c_str());
        return UniqueFd();
    }
    return fd;
}

}  // namespace

bool EnsurePrivateDirectory(const std::string& path) {
    if (path.empty()) return false;
    if (isDirectory(path)) return MadePrivate(path);
    for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string level = path.substr(0, pos);
        if (!level.empty() && ::mkdir(level.c_str(), kPrivateDirMode) != 0 && errno != EEXIST)
            return false;
        if (pos == std::string::npos) break;
    }
    return MadePrivate(path);
}

UniqueFd CreatePrivateFile(const std::string& path) {
    std::string temp;
    UniqueFd fd = CreateTemporaryBeside(path, temp);
    if (!fd) return fd;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int failure = errno;
        ::unlink(temp.c_str());
        errno = failure;
        return UniqueFd();
    }
    return fd;
}

std::FILE* CreatePrivateStream(const std::string& path) {
    UniqueFd fd = CreatePrivateFile(path);
    if (!fd) return nullptr;
    std::FILE* stream = ::fdopen(fd.get(), "w");
    if (stream) fd.release();
    return stream;
}

bool ReplacePrivateFile(const std::string& path, std::string_view bytes) {
    std::string temp;
    UniqueFd fd = CreateTemporaryBeside(path, temp);
    if (!fd) return false;
    bool ok = WriteAll(fd.get(), bytes);
    int failure = ok ? 0 : errno;
    if (::close(fd.release()) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = failure;  // the caller tells why
    }
    return ok;
}
