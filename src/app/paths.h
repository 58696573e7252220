#pragma once

#include <string>

// The working directory: $XDG_STATE_HOME/korvadesk, else ~/.local/state/korvadesk.
std::string WorkingDirectory();
// A file inside the working directory, by its own name ("up.tmp", "batch.txt", ...).
std::string WorkingFile(const std::string& name);
// "./setup.ini", relative to the current directory at each access.
std::string SetupIniPath();
