#include "cli_command.h"

#include <arpa/inet.h>

#include <cstdio>

int UsageError(const CLI::App& app, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", app.get_name().c_str(),
                 message.c_str());
    return kExitUsage;
}

bool IsIpv4Address(const std::string& text) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}
