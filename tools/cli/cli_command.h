#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One subcommand of korvadesk-cli: it registers its options on the application, and
// runs when the parsed command line chose it. Each lives in a file of its own.
class CliCommand {
public:
    virtual ~CliCommand() = default;

    // Adds the subcommand (and its options) to app and returns it.
    virtual CLI::App* add(CLI::App& app) = 0;
    // Runs the chosen subcommand; returns the process's exit code.
    virtual int run(const CLI::App& app) = 0;
};

// Apart from the result codes of the commands themselves (sysexits' EX_USAGE).
inline constexpr int kExitUsage = 64;

// "korvadesk-cli: message" and the pointer to --help on stderr; returns kExitUsage.
int UsageError(const CLI::App& app, const std::string& message);

// After a failed parse: the word that stood where a subcommand was required and is none
// (korvadesk-cli bogus, korvadesk-cli product-type bogus), if that was the fault.
std::optional<std::string> UnknownSubcommand(const CLI::App& app);

// True for dotted-quad IPv4 text.
bool IsIpv4Address(const std::string& text);

// The targets of a discovery on the command line: --unicast START END (or one CIDR block,
// replaced here by its first and last host address) with --interface, or --broadcast with an
// optional --interface (interfaceName is its placeholder in the messages). 0 when they make
// one run, else UsageError's code.
int CheckDiscoveryTargets(const CLI::App& app, const std::string& command,
                          std::vector<std::string>& unicast, bool broadcast,
                          const std::string& interface, const std::string& interfaceName);

std::unique_ptr<CliCommand> MakeScanCommand();
std::unique_ptr<CliCommand> MakePingCommand();
std::unique_ptr<CliCommand> MakeSendConfigCommand();
std::unique_ptr<CliCommand> MakeUpgradeCommand();
std::unique_ptr<CliCommand> MakeBatchSettingsCommand();
std::unique_ptr<CliCommand> MakeResetCommand();
std::unique_ptr<CliCommand> MakeProductTypeCommand();
std::unique_ptr<CliCommand> MakeBatchCommand();
std::unique_ptr<CliCommand> MakeWatchCommand();
std::unique_ptr<CliCommand> MakeInventoryCommand();
std::unique_ptr<CliCommand> MakeHistoryCommand();
std::unique_ptr<CliCommand> MakeRunsCommand();
std::unique_ptr<CliCommand> MakeVersionCommand();
std::unique_ptr<CliCommand> MakeDatabaseCommand();
