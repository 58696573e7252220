// korvadesk-cli: the core's commands from the command line, for operators' scripts and
// integration tests. Each subcommand lives in a file of its own; see --help.

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "cli_command.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Korvadesk on the command line: find devices, probe one with ICMP echo, hand one device or "
        "a paced batch its upgrade configuration, take one through the factory reset, keep the "
        "product types and the batch settings.",
        "korvadesk-cli"};
    app.require_subcommand(1);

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

    std::vector<std::pair<CLI::App*, CliCommand*>> chosen;
    for (auto& command : commands) chosen.emplace_back(command->add(app), command.get());

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    for (auto& [subcommand, command] : chosen)
        if (*subcommand) return command->run(app);
    return kExitUsage;
}
