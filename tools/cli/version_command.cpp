// version: a device's own software version, asked with "GETVER" over the upgrade client's
// connection (local port 14902 on LOCAL, the same bounds and wait for the previous
// connection as an upgrade).

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli_command.h"
#include "output/cli_output.h"
#include "stderr_message_box_service.h"
#include "output/terminal_text.h"
#include "upgrade/upgrade_client.h"

namespace {

// Mode bit 0 alone: the version, no configuration.
constexpr char kGetVersionMode[] = "1";

class VersionCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* version = app.add_subcommand(
            "version",
            "Ask a device for its software version (\"GETVER\" on port 14901, from port 14902 "
            "of LOCAL) and print the reply. Exit 0 when a version came, 3 no connection, 4 no "
            "or an empty reply");
        version->add_option("ADDR", m_address, "Device IPv4 address")->required();
        version->add_option("--interface", m_interface, "Local address to connect from")
            ->required()
            ->type_name("LOCAL");
        version
            ->add_option("--format", m_format,
                         "table (default: ADDRESS, VERSION) or json ({address, status, version})")
            ->check(CLI::IsMember({"table", "json"}));
        return version;
    }

    int run(const CLI::App& app) override {
        if (!IsIpv4Address(m_address)) return UsageError(app, "not an IPv4 address: " + m_address);
        in_addr local{};
        if (::inet_pton(AF_INET, m_interface.c_str(), &local) != 1)
            return UsageError(app, "not an IPv4 address: " + m_interface);

        StderrMessageBoxService boxes;
        DeliveryControl control;
        control.notice = [](const std::string&) {
            std::fprintf(stderr,
                         "korvadesk-cli: waiting for the previous connection from port 14902 to "
                         "close (at most 65 s)\n");
        };
        // The commentary goes nowhere: the reply is the output.
        UpgradeClient client(boxes, nullptr);
        client.keepOutput = 1;
        client.setLocalAddress(local.s_addr);
        client.setControl(control);
        client.Run("", kGetVersionMode, m_address);

        const bool json = m_format == kFormatJson;
        if (!client.connected()) {
            std::fprintf(stderr, "korvadesk-cli: no connection to %s from %s\n", m_address.c_str(),
                         m_interface.c_str());
            if (json) WriteStandardOutput(JsonDocument(Outcome("no_connection", nullptr)));
            return kUpgradeNoConnection;
        }
        const std::string version = client.versionReply();
        if (version.empty()) {
            std::fprintf(stderr, "korvadesk-cli: %s sent no version\n", m_address.c_str());
            if (json) WriteStandardOutput(JsonDocument(Outcome("no_version", nullptr)));
            return kUpgradeDeliveryFailed;
        }
        if (json) {
            WriteStandardOutput(JsonDocument(Outcome("received", version)));
        } else {
            // The reply is the device's text: outside input.
            const std::string shown = EscapeForTerminal(version);
            const std::size_t width = std::max<std::size_t>(m_address.size(), 7);
            WriteStandardOutput("ADDRESS" + std::string(width - 7 + 2, ' ') + "VERSION\n" +
                                m_address + std::string(width - m_address.size() + 2, ' ') + shown +
                                "\n");
        }
        return 0;
    }

private:
    // What --format json prints for every outcome that has one.
    nlohmann::ordered_json Outcome(const char* status, nlohmann::ordered_json version) const {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["address"] = m_address;
        object["status"] = status;
        object["version"] = std::move(version);
        return object;
    }

    std::string m_address;
    std::string m_interface;
    std::string m_format = "table";
};

}  // namespace

std::unique_ptr<CliCommand> MakeVersionCommand() {
    return std::make_unique<VersionCommand>();
}
