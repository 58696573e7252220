#pragma once

#include <memory>

#include "upgrade/delivery_control.h"
#include "upgrade/upgrade_delivery.h"

class MessageBoxService;
class UpgradeClient;

// The upgrade delivery on a fresh UpgradeClient per call: keepOutput 1, mode "2", the
// caller's log; the result is GetResult's code. control reaches every client it runs.
class ClientUpgradeDelivery final : public UpgradeDelivery {
public:
    explicit ClientUpgradeDelivery(MessageBoxService& messageBoxes, DeliveryControl control = {});

    ~ClientUpgradeDelivery() override;

    int deliver(const std::string& configPath, const std::string& deviceIp,
                std::FILE* log) override;
    // GetResult of the last delivery's client once more.
    int resultAgain(int code, std::FILE* log) override;

private:
    MessageBoxService& m_messageBoxes;
    DeliveryControl m_control;
    std::unique_ptr<UpgradeClient> m_last;
};
