#include "upgrade/client_upgrade_delivery.h"

#include "upgrade/upgrade_client.h"

int ClientUpgradeDelivery::deliver(const std::string& configPath, const std::string& deviceIp,
                                   std::FILE* log) {
    UpgradeClient client(m_messageBoxes, log);
    client.keepOutput = 1;
    client.Run(configPath, "2", deviceIp);
    return client.GetResult();
}
