#include "app/same_file_key.h"

#include <climits>
#include <cstdlib>

std::string SameFileKey(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(directory.c_str(), resolved) == nullptr) return path;
    const std::string folder(resolved);
    return folder == "/" ? "/" + base : folder + "/" + base;
}
