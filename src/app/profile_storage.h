#pragma once

#include <chrono>
#include <string>

// A settings file on disk, read whole and replaced whole.

enum class ProfileRead { Ok, Missing, Failed };

// The file's bytes. A FIFO, a device or a socket in its place reads as an empty file at once
// (Ok); a folder, an unreadable file or one beyond 16 MiB is Failed.
ProfileRead ReadProfileBytes(const std::string& path, std::string& out);

// A temporary file in the same folder (".setup.ini.XXXXXX", mode 0600), flushed to disk,
// then renamed over the file: a crash or a full disk leaves either the old file or the new
// one, never a mix. False, with the file unchanged and no temporary left, on any failure.
bool ReplaceProfileBytes(const std::string& path, const std::string& bytes);

// Removes the temporaries of earlier replaces of this file that a killed process left
// behind: only names of that one pattern, regular files of this user, last changed longer
// ago than olderThan. Call only while holding the file's lock across processes, so that no
// save is under way.
void RemoveStaleProfileTemporaries(const std::string& path, std::chrono::seconds olderThan);
