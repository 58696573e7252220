#pragma once

#include <string>

// The working directory: $XDG_STATE_HOME/korvadesk, else ~/.local/state/korvadesk.
std::string WorkingDirectory();
// A file inside the working directory, by its own name ("up.tmp", "batch.txt", ...).
std::string WorkingFile(const std::string& name);
// "./setup.ini", relative to the current directory at each access, unless the program
// named another settings file at its start (UseSetupIni).
std::string SetupIniPath();
inline constexpr char kCurrentDirectorySetupIni[] = "./setup.ini";
// From now on SetupIniPath() gives path (a relative one still resolved at each access).
// For a program's start, before any thread runs: the choice is read without a lock.
void UseSetupIni(std::string path);
// Where the settings live when the program is started from its desktop entry:
// $XDG_CONFIG_HOME/korvadesk, else ~/.config/korvadesk.
std::string ConfigHomeFolder();

// The settings file and the working directory of one run (a batch run, a command),
// resolved once when it starts and handed down, so that each of its steps works on the
// same files even when the environment changes meanwhile.
struct RunPaths {
    std::string setupIni;
    std::string workingDirectory;

    static RunPaths Resolve();
    std::string workingFile(const std::string& name) const;
};
