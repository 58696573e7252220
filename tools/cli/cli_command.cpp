#include "cli_command.h"

#include <arpa/inet.h>

#include <cstdio>

#include "app/address.h"
#include "app/address_block.h"

int UsageError(const CLI::App& app, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", app.get_name().c_str(),
                 message.c_str());
    return kExitUsage;
}

std::optional<std::string> UnknownSubcommand(const CLI::App& app) {
    // The deepest subcommand given; it must be one that needs a subcommand of its own.
    const CLI::App* level = &app;
    while (!level->get_subcommands().empty()) level = level->get_subcommands().back();
    if (level->get_require_subcommand_min() == 0) return std::nullopt;
    // A word that no level took (fallthrough may have handed it up to the program).
    for (const std::string& word : app.remaining(true))
        if (!word.empty() && word[0] != '-') return word;
    return std::nullopt;
}

bool IsIpv4Address(const std::string& text) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

int CheckDiscoveryTargets(const CLI::App& app, const std::string& command,
                          std::vector<std::string>& unicast, bool broadcast,
                          const std::string& interface, const std::string& interfaceName) {
    const bool isUnicast = !unicast.empty();
    if (isUnicast == broadcast)
        return UsageError(app,
                          command + " needs exactly one of --unicast START END or --broadcast");
    if (unicast.size() == 1) {
        const std::optional<AddressBlock> block = AddressBlock::Parse(unicast[0]);
        if (!block) return UsageError(app, AddressBlockRefusal(unicast[0]));
        const AddressRange hosts = block->hosts();
        unicast = {NumberToAddress(hosts.start()), NumberToAddress(hosts.end())};
    }
    if (isUnicast) {
        for (const auto& address : unicast)
            if (!IsIpv4Address(address)) return UsageError(app, "not an IPv4 address: " + address);
        // Both are dotted quads here, so the host numbers are exact.
        if (AddressToNumber(unicast[0]) > AddressToNumber(unicast[1]))
            return UsageError(app, "START must not lie above END");
        if (interface.empty())
            return UsageError(app, "--unicast needs --interface " + interfaceName);
    }
    if (!interface.empty() && !IsIpv4Address(interface))
        return UsageError(app, "not an IPv4 address: " + interface);
    return 0;
}
