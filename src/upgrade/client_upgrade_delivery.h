#pragma once

#include <memory>

#include "upgrade/upgrade_delivery.h"

class MessageBoxService;
class UpgradeClient;

// The upgrade delivery on a fresh UpgradeClient per call: keepOutput 1, mode "2", the
// caller's log; the result is GetResult's code.
class ClientUpgradeDelivery final : public UpgradeDelivery {
public:
    explicit ClientUpgradeDelivery(MessageBoxService& messageBoxes)
        : m_messageBoxes(messageBoxes) {}

    ~ClientUpgradeDelivery() override;

    int deliver(const std::string& configPath, const std::string& deviceIp,
                std::FILE* log) override;
    // GetResult of the last delivery's client once more.
    int resultAgain(int code, std::FILE* log) override;

private:
    MessageBoxService& m_messageBoxes;
    std::unique_ptr<UpgradeClient> m_last;
};
