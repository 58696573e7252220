#include "settings_options.h"

#include <cstdio>
#include <optional>

#include "app/paths.h"
#include "app/startup.h"

void SettingsOptions::add(CLI::App& app) {
    CLI::Option* home = app.add_flag(
        "--config-home", m_configHome,
        "Use the settings of the menu-started window: $XDG_CONFIG_HOME/korvadesk/setup.ini "
        "(~/.config/korvadesk/setup.ini when the variable is unset)");
    CLI::Option* file =
        app.add_option("--config", m_file, "Use this settings file instead of ./setup.ini")
            ->type_name("FILE")
            ->check([](const std::string& value) {
                return value.empty() ? std::string("an empty file name") : std::string();
            });
    home->excludes(file);
}

int SettingsOptions::apply() const {
    if (m_configHome) {
        if (std::optional<std::string> failure = UseConfigHomeSettings()) {
            std::fprintf(stderr, "korvadesk-cli: %s\n", failure->c_str());
            return 1;
        }
    } else if (!m_file.empty()) {
        UseSetupIni(m_file);
    }
    return 0;
}
