#pragma once

#include <optional>
#include <string>

// The start-up checks that come before the main window opens. Each returns the exact
// text the application shows in a message box, or std::nullopt when all is well.

inline constexpr char kSocketLayerFailedText[] = "Windows 通信端口初始化失败。";
inline constexpr char kWorkingDirectoryFailedText[] =
    "Failed to Create Direction 'upgrade_files'!.";

// There is no socket layer to start here; instead proves that a UDP socket can be opened.
std::optional<std::string> CheckSocketLayer();

// Creates the working directory with its parents (mode 0700). An existing one is left as it
// is, except that one group or others may write to is narrowed to 0700, and one that belongs
// to another user is refused.
std::optional<std::string> EnsureWorkingDirectory();

// Creates an empty ./setup.ini (mode 0600) when there is none; never touches an existing one.
// A failure is silent for the application (reads then give defaults); the result is for tests.
bool EnsureSetupIni();

// The settings of a start from the desktop entry (--config-home), for the window and the
// command line alike: ConfigHomeFolder() made with its parents (new levels 0700) and its
// setup.ini chosen as the settings file (UseSetupIni). Returns the text to show when the
// folder cannot be used; the settings file is then left as it was.
std::optional<std::string> UseConfigHomeSettings();
