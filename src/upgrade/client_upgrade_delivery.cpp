#include "upgrade/client_upgrade_delivery.h"

#include "upgrade/upgrade_client.h"

ClientUpgradeDelivery::ClientUpgradeDelivery(MessageBoxService& messageBoxes,
                                             DeliveryControl control)
    : m_messageBoxes(messageBoxes), m_control(std::move(control)) {}

ClientUpgradeDelivery::~ClientUpgradeDelivery() = default;

int ClientUpgradeDelivery::deliver(const std::string& configPath, const std::string& deviceIp,
                                   std::FILE* log) {
    m_last = std::make_unique<UpgradeClient>(m_messageBoxes, log);
    m_last->keepOutput = 1;
    m_last->setControl(m_control);
    m_last->setUnwrittenReason(takeUnwrittenReason());
    m_last->Run(configPath, "2", deviceIp);
    return m_last->GetResult();
}

int ClientUpgradeDelivery::resultAgain(int code, std::FILE* log) {
    if (!m_last) return code;
    // The client writes its evaluation lines where it was told at construction.
    (void)log;
    const int again = m_last->GetResult();
    m_last.reset();
    return again;
}
