// send-config: one upgrade configuration file to one device, without the product types.

#include <cstdio>

#include "cli_command.h"
#include "output/cli_output.h"
#include "last_message_boxes.h"
#include "upgrade/client_upgrade_delivery.h"
#include "upgrade/upgrade_client.h"

namespace {

const char* StatusOf(int code) {
    switch (code) {
        case kUpgradeDelivered:
            return "delivered";
        case kUpgradeNoConnection:
            return "no_connection";
        default:
            return "delivery_failed";
    }
}

class SendConfigCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* sendConfig = app.add_subcommand(
            "send-config",
            "Send \"UPDVER\" and an upgrade configuration file to a device's port 14901; exit 0 "
            "when delivered, 3 when there was no connection, 4 when the delivery failed");
        sendConfig->add_option("ADDR", m_address, "Device IPv4 address")->required();
        sendConfig->add_option("FILE", m_file, "Upgrade configuration file")->required();
        sendConfig
            ->add_option("--format", m_format,
                         "text (default: the client's commentary) or json (the result; the "
                         "commentary then goes to standard error)")
            ->check(CLI::IsMember({"text", kFormatJson}));
        return sendConfig;
    }

    int run(const CLI::App& app) override {
        if (!IsIpv4Address(m_address)) return UsageError(app, "not an IPv4 address: " + m_address);
        LastMessageBoxes boxes;
        ClientUpgradeDelivery delivery(boxes);
        const bool json = m_format == kFormatJson;
        const int code = delivery.deliver(m_file, m_address, json ? stderr : stdout);
        std::fflush(stdout);
        if (json) {
            nlohmann::ordered_json result = nlohmann::ordered_json::object();
            result["address"] = m_address;
            result["file"] = m_file;
            result["result"] = code;
            result["status"] = StatusOf(code);
            result["message"] = boxes.last() ? nlohmann::ordered_json(*boxes.last()) : nullptr;
            WriteStandardOutput(JsonDocument(result));
        }
        if (code == kUpgradeDelivered) return 0;
        return code == kUpgradeNoConnection ? kUpgradeNoConnection : kUpgradeDeliveryFailed;
    }

private:
    std::string m_address;
    std::string m_file;
    std::string m_format = "text";
};

}  // namespace

std::unique_ptr<CliCommand> MakeSendConfigCommand() {
    return std::make_unique<SendConfigCommand>();
}
