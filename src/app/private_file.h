#pragma once

#include <string>
#include <string_view>

#include "app/unique_fd.h"

// Files and folders that hold secrets: readable by their owner only.

// Creates the folder and its missing parents, new levels with mode 0700.
bool EnsurePrivateDirectory(const std::string& path);

// Creates or empties the file for writing; it ends with mode 0600 also when it
// existed before with wider rights. An invalid descriptor on failure.
UniqueFd CreatePrivateFile(const std::string& path);

// Writes all bytes, going on after short writes and interruptions.
bool WriteAll(int fd, std::string_view bytes);
