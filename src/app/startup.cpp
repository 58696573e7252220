#include "app/startup.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>

#include "app/paths.h"
#include "app/unique_fd.h"

namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kSetupIniMode = 0600;

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: each missing level is made 0700; levels that exist stay as they are.
bool MakeDirectories(const std::string& path) {
    if (path.empty()) return false;
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string level = path.substr(0, slash);
        if (!level.empty() && ::mkdir(level.c_str(), kDirectoryMode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos) break;
    }
    return IsDirectory(path);
}

}  // namespace

std::optional<std::string> CheckSocketLayer() {
    UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) return std::string(kSocketLayerFailedText);
    return std::nullopt;
}

std::optional<std::string> EnsureWorkingDirectory() {
    const std::string directory = WorkingDirectory();
    if (IsDirectory(directory) || MakeDirectories(directory)) return std::nullopt;
    return std::string(kWorkingDirectoryFailedText);
}

bool EnsureSetupIni() {
    // O_EXCL: an existing file, even one that appeared a moment ago, is never truncated.
    UniqueFd fd(
        ::open(SetupIniPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kSetupIniMode));
    if (fd) return true;
    return errno == EEXIST;
}
