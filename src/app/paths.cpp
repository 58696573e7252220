#include "app/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

std::string& ChosenSetupIni() {
    static std::string chosen = kCurrentDirectorySetupIni;
    return chosen;
}

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0')
        return found->pw_dir;
    // No home at all: keep the files beside the process rather than at the file system root.
    return ".";
}

}  // namespace

std::string WorkingDirectory() {
    // XDG base-directory rules ignore a relative value.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/korvadesk";
    return HomeDirectory() + "/.local/state/korvadesk";
}

std::string ConfigHomeFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::string(config) + "/korvadesk";
    return HomeDirectory() + "/.config/korvadesk";
}

std::string WorkingFile(const std::string& name) {
    return WorkingDirectory() + "/" + name;
}

std::string SetupIniPath() {
    return ChosenSetupIni();
}

void UseSetupIni(std::string path) {
    ChosenSetupIni() = std::move(path);
}

RunPaths RunPaths::Resolve() {
    return {SetupIniPath(), WorkingDirectory()};
}

std::string RunPaths::workingFile(const std::string& name) const {
    return workingDirectory + "/" + name;
}
