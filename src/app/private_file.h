#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "app/unique_fd.h"
#include "app/write_all.h"

// Files and folders that hold secrets: readable by their owner only.

// Creates the folder and its missing parents, new levels with mode 0700. An existing folder
// that group or others may write to is narrowed to 0700; false when it belongs to another user.
bool EnsurePrivateDirectory(const std::string& path);

// A new, empty file (mode 0600) for writing, put in place of whatever was at the path: a
// symbolic link there is replaced, never followed, and an older file's rights do not carry
// over. An invalid descriptor on failure, errno saying why.
UniqueFd CreatePrivateFile(const std::string& path);

// The same as a stream ("w"), for logs written with fprintf; nullptr on failure.
std::FILE* CreatePrivateStream(const std::string& path);

// Writes the whole file as CreatePrivateFile would, but through a temporary file in the
// same folder renamed into place once complete: readers see the old file or the new one.
// On failure errno says why (ENOSPC, ...).
bool ReplacePrivateFile(const std::string& path, std::string_view bytes);
