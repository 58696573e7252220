#pragma once

#include <CLI/CLI.hpp>
#include <string>

// Which settings file the subcommands use: ./setup.ini of the current directory, the one of
// a start from the desktop entry (--config-home, as the window takes it), or one named.
// Options of the program itself, given before or after the subcommand.
class SettingsOptions {
public:
    void add(CLI::App& app);
    // Makes the choice the settings file of the run: 0, or 1 after a message on standard
    // error (a settings folder that cannot be made).
    int apply() const;

private:
    bool m_configHome = false;
    std::string m_file;
};
