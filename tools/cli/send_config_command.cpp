// send-config: one upgrade configuration file to one device, without the product types.

#include <cstdio>

#include "cli_command.h"
#include "stderr_message_box_service.h"
#include "upgrade/client_upgrade_delivery.h"
#include "upgrade/upgrade_client.h"

namespace {

class SendConfigCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* sendConfig = app.add_subcommand(
            "send-config",
            "Send \"UPDVER\" and an upgrade configuration file to a device's port 14901; exit 0 "
            "when delivered, 3 when there was no connection, 4 when the delivery failed");
        sendConfig->add_option("ADDR", m_address, "Device IPv4 address")->required();
        sendConfig->add_option("FILE", m_file, "Upgrade configuration file")->required();
        return sendConfig;
    }

    int run(const CLI::App& app) override {
        if (!IsIpv4Address(m_address)) return UsageError(app, "not an IPv4 address: " + m_address);
        StderrMessageBoxService boxes;
        ClientUpgradeDelivery delivery(boxes);
        const int code = delivery.deliver(m_file, m_address, stdout);
        std::fflush(stdout);
        if (code == kUpgradeDelivered) return 0;
        return code == kUpgradeNoConnection ? kUpgradeNoConnection : kUpgradeDeliveryFailed;
    }

private:
    std::string m_address;
    std::string m_file;
};

}  // namespace

std::unique_ptr<CliCommand> MakeSendConfigCommand() {
    return std::make_unique<SendConfigCommand>();
}
