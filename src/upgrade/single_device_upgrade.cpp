#include "upgrade/single_device_upgrade.h"

#include <algorithm>
#include <cstdio>

#include "app/clock.h"
#include "app/message_box_service.h"
#include "app/private_file.h"
#include "discovery/device_info.h"
#include "discovery/device_table.h"
#include "upgrade/ping_count.h"
#include "upgrade/reachability_probe.h"
#include "upgrade/upgrade_client.h"
#include "upgrade/upgrade_config.h"
#include "upgrade/upgrade_delivery.h"

namespace {

constexpr char kNoItemSelected[] = "No item is selected.";
constexpr char kPingTimeout[] = "Ping Device %s timeout, Please check the network.";
constexpr char kNoProductType[] = "No related product style.";
constexpr char kDelivered[] = "Send configuration to the device successfully.";
constexpr char kNotDelivered[] = "Failed to send configuration to the device.";
constexpr char kLogNotOpenable[] = "Redirect stdout error.";

constexpr std::uint32_t kWaitBeforeDeliveryMs = 100;
constexpr std::uint32_t kWaitAfterDeliveryMs = 200;

// The upgrade log: emptied, owner-only. When it cannot be opened the commentary is
// dropped (never sent to the process's standard output).
class UpgradeLog {
public:
    explicit UpgradeLog(const std::string& path) {
        UniqueFd fd = CreatePrivateFile(path);
        if (fd) {
            m_file = ::fdopen(fd.get(), "w");
            if (m_file) fd.release();
        }
        m_opened = m_file != nullptr;
        if (!m_file) m_file = std::fopen("/dev/null", "w");
    }
    ~UpgradeLog() { close(); }
    UpgradeLog(const UpgradeLog&) = delete;
    UpgradeLog& operator=(const UpgradeLog&) = delete;

    bool opened() const { return m_opened; }
    std::FILE* file() const { return m_file; }
    void close() {
        if (m_file) std::fclose(m_file);
        m_file = nullptr;
    }

private:
    std::FILE* m_file = nullptr;
    bool m_opened = false;
};

}  // namespace

SingleDeviceUpgrade::SingleDeviceUpgrade(const DeviceTable& table, ReachabilityProbe& probe,
                                         UpgradeDelivery& delivery, Clock& clock,
                                         MessageBoxService& messageBoxes,
                                         ProductTypeTable productTypes, std::string logPath)
    : m_table(table),
      m_probe(probe),
      m_delivery(delivery),
      m_clock(clock),
      m_messageBoxes(messageBoxes),
      m_productTypes(std::move(productTypes)),
      m_logPath(std::move(logPath)) {}

SingleUpgradeOutcome SingleDeviceUpgrade::run(const SingleUpgradeRequest& request,
                                              const std::function<void()>& afterResult) {
    const bool mainWindow = request.entry == UpgradeEntryPoint::MainWindow;
    SingleUpgradeOutcome outcome;

    UpgradeLog log(m_logPath);
    if (!log.opened() && mainWindow) m_messageBoxes.show(kLogNotOpenable);

    if (mainWindow && (m_table.empty() || !request.key)) {
        outcome.end = SingleUpgradeEnd::NoSelection;
        m_messageBoxes.show(kNoItemSelected);
        return outcome;
    }
    const std::string key = request.key.value_or(std::string());

    const std::optional<DeviceInfo> byMac = m_table.findByMac(key);
    if (!byMac || byMac->ip_address[0] == '\0') {
        outcome.end = SingleUpgradeEnd::NoDevice;
        return outcome;
    }
    outcome.deviceIp = FieldText(byMac->ip_address);

    const int pingCount = std::clamp(request.pingCount, kMinPingCount, kMaxPingCount);
    if (!m_probe.isReachable(outcome.deviceIp, pingCount, log.file())) {
        outcome.end = SingleUpgradeEnd::Silent;
        char text[sizeof kPingTimeout + sizeof byMac->ip_address];
        std::snprintf(text, sizeof text, kPingTimeout, outcome.deviceIp.c_str());
        m_messageBoxes.show(text);
        return outcome;
    }

    const std::optional<DeviceInfo> byIp = m_table.findByIp(outcome.deviceIp);
    const std::string productType = byIp ? FieldText(byIp->product_type) : std::string();
    if (productType.empty()) {
        outcome.end = SingleUpgradeEnd::NoProductType;
        m_messageBoxes.show(kNoProductType);
        return outcome;
    }

    // An empty path (product type not configured) goes on: the client reports it.
    const UpgradeConfigResult config = WriteUpgradeConfigFile(productType, m_productTypes);
    if (!config.refusal.empty()) {
        outcome.end = SingleUpgradeEnd::ConfigurationRefused;
        m_messageBoxes.show(config.refusal);
        return outcome;
    }
    if (config.status == UpgradeConfigStatus::NotWritten) m_delivery.setUnwrittenReason(config.problem);
    m_clock.sleepMs(kWaitBeforeDeliveryMs);
    outcome.code = m_delivery.deliver(config.path, outcome.deviceIp, log.file());
    outcome.handOffTick = m_clock.tickMs();
    outcome.end = outcome.code == kUpgradeDelivered ? SingleUpgradeEnd::Delivered
                                                    : SingleUpgradeEnd::NotDelivered;
    m_clock.sleepMs(kWaitAfterDeliveryMs);

    m_messageBoxes.show(outcome.successFlag() == 1 ? kDelivered : kNotDelivered);
    log.close();
    if (mainWindow && afterResult) afterResult();
    return outcome;
}
