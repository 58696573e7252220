// korvadesk-cli: the core's commands from the command line, for operators' scripts and
// integration tests. Each subcommand lives in a file of its own; see --help.

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "cli_command.h"
#include "fleet_recording.h"
#include "output/cli_output.h"
#include "settings_options.h"

#ifndef KORVADESK_VERSION
#error "KORVADESK_VERSION comes from the build"
#endif

namespace {

int Run(int argc, char** argv) {
    CLI::App app{
        "Korvadesk on the command line: find devices, probe one with ICMP echo, hand one device or "
        "a paced batch its upgrade configuration, take one through the factory reset, keep the "
        "product types and the batch settings.",
        "korvadesk-cli"};
    app.require_subcommand(1);
    // The program's own options (--config-home, --config, --database, --version) are taken after a
    // subcommand's name as well; the subcommands inherit this.
    app.fallthrough();
    app.set_version_flag("--version", std::string("korvadesk-cli ") + KORVADESK_VERSION,
                         "Print the version and exit");
    SettingsOptions settings;
    settings.add(app);
    DatabaseOption database;
    database.add(app);

    // In the order --help lists them.
    std::vector<std::unique_ptr<CliCommand>> commands;
    commands.push_back(MakeScanCommand());
    commands.push_back(MakePingCommand());
    commands.push_back(MakeSendConfigCommand());
    commands.push_back(MakeUpgradeCommand());
    commands.push_back(MakeProductTypeCommand());
    commands.push_back(MakeBatchSettingsCommand());
    commands.push_back(MakeResetCommand());
    commands.push_back(MakeBatchCommand());
    commands.push_back(MakeWatchCommand());
    commands.push_back(MakeInventoryCommand());
    commands.push_back(MakeHistoryCommand());
    commands.push_back(MakeRunsCommand());
    commands.push_back(MakeVersionCommand());
    commands.push_back(MakeDatabaseCommand());

    std::vector<std::pair<CLI::App*, CliCommand*>> chosen;
    for (auto& command : commands) chosen.emplace_back(command->add(app), command.get());

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // What app.exit() would print, through the writer that notes a failed write.
        WriteStandardOutput(app.help());
        return 0;
    } catch (const CLI::CallForVersion& e) {
        WriteStandardOutput(std::string(e.what()) + "\n");
        return 0;
    } catch (const CLI::ParseError& e) {
        if (const std::optional<std::string> unknown = UnknownSubcommand(app))
            return UsageError(app, "unknown subcommand: " + *unknown);
        app.exit(e);
        return kExitUsage;
    }

    if (const int failed = settings.apply()) return failed;
    database.apply();
    for (auto& [subcommand, command] : chosen)
        if (*subcommand) return command->run(app);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    return FinishStandardOutput(Run(argc, argv));
}
