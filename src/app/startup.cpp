#include "app/startup.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/paths.h"
#include "app/private_file.h"
#include "app/unique_fd.h"

namespace {

constexpr mode_t kSetupIniMode = 0600;

}  // namespace

std::optional<std::string> CheckSocketLayer() {
    UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) return std::string(kSocketLayerFailedText);
    return std::nullopt;
}

std::optional<std::string> EnsureWorkingDirectory() {
    const std::string directory = WorkingDirectory();
    if (EnsurePrivateDirectory(directory)) return std::nullopt;
    return std::string(kWorkingDirectoryFailedText);
}

bool EnsureSetupIni() {
    // O_EXCL: an existing file, even one that appeared a moment ago, is never truncated.
    UniqueFd fd(
        ::open(SetupIniPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kSetupIniMode));
    if (fd) return true;
    return errno == EEXIST;
}

std::optional<std::string> UseConfigHomeSettings() {
    const std::string folder = ConfigHomeFolder();
    if (!EnsurePrivateDirectory(folder))
        return "Cannot use the settings folder " + folder + ": " + std::strerror(errno);
    UseSetupIni(folder + "/setup.ini");
    return std::nullopt;
}
