#include "cli_command.h"

#include <arpa/inet.h>

#include <cstdio>

#include "app/address.h"

int UsageError(const CLI::App& app, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", app.get_name().c_str(),
                 message.c_str());
    return kExitUsage;
}

bool IsIpv4Address(const std::string& text) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

int CheckDiscoveryTargets(const CLI::App& app, const std::string& command,
                          const std::vector<std::string>& unicast, bool broadcast,
                          const std::string& interface, const std::string& interfaceName) {
    const bool isUnicast = !unicast.empty();
    if (isUnicast == broadcast)
        return UsageError(app,
                          command + " needs exactly one of --unicast START END or --broadcast");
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
