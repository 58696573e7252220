#pragma once

#include <filesystem>
#include <string>

#include "app/unique_fd.h"

// Counts the renames onto one name in a folder (inotify), from construction on: a change
// that reaches a file as one replacement of it counts 1.
class RenameCounter {
public:
    RenameCounter(const std::filesystem::path& folder, std::string name);

    // The renames onto the name so far (the events are queued by the rename itself).
    int count();

private:
    UniqueFd m_fd;
    std::string m_name;
    int m_count = 0;
};
