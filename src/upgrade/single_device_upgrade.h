#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "upgrade/product_type_table.h"

class Clock;
class DeviceTable;
class MessageBoxService;
class ReachabilityProbe;
class UpgradeDelivery;

// Which window started the upgrade; the procedure differs a little between the two.
enum class UpgradeEntryPoint { MainWindow, DetailDialog };

// The detail dialog always probes with this many requests.
inline constexpr int kDetailDialogPingCount = 3;

// What the calling window hands the procedure when the command starts.
struct SingleUpgradeRequest {
    UpgradeEntryPoint entry = UpgradeEntryPoint::MainWindow;
    // Main window: the "Hardware Address" text of the row at the selection mark, or
    // std::nullopt when the list has no mark. Detail dialog: the "MAC Address" row's value.
    std::optional<std::string> key;
    // Main window: the batch settings' ping count; detail dialog: kDetailDialogPingCount.
    // Held to the Batch Upgrade Setting dialog's range [1, 5]: a hand-edited setup.ini
    // must not make a probe of hundreds of requests.
    int pingCount = kDetailDialogPingCount;
};

// Where a run ended.
enum class SingleUpgradeEnd {
    NoSelection,    // "No item is selected." (main window only)
    NoDevice,       // no record with that MAC, or its ip_address is empty: no message
    Silent,         // "Ping Device %s timeout, Please check the network."
    NoProductType,  // "No related product style."
    Delivered,      // "Send configuration to the device successfully."
    NotDelivered,   // "Failed to send configuration to the device."
    // The product type's configuration was refused (its password cannot be read here, or a
    // value holds a control character): the refusal was shown and nothing was sent.
    ConfigurationRefused,
};

struct SingleUpgradeOutcome {
    SingleUpgradeEnd end = SingleUpgradeEnd::NoDevice;
    std::string deviceIp;
    // The delivery's result code when it ran, else 0.
    int code = 0;
    // The clock's tick when the delivery returned (verification counts from it).
    std::uint32_t handOffTick = 0;
    // The calling window's success flag: 1 when delivered.
    int successFlag() const { return end == SingleUpgradeEnd::Delivered ? 1 : 0; }
};

// The single-device upgrade: probes the device chosen in the calling window, writes its
// product type's upgrade configuration file and hands it to the device, telling the
// operator the outcome in message boxes. The probe's and the delivery's commentary goes
// to the upgrade log (single.txt in the working directory, emptied by every run); the
// process's standard output is left alone.
class SingleDeviceUpgrade {
public:
    SingleDeviceUpgrade(const DeviceTable& table, ReachabilityProbe& probe,
                        UpgradeDelivery& delivery, Clock& clock, MessageBoxService& messageBoxes,
                        ProductTypeTable productTypes, std::string logPath);

    // One whole run, synchronously. afterResult is the main window's last step (selection
    // mark to none, action items disabled): called only for the main window and only after
    // the result message.
    SingleUpgradeOutcome run(const SingleUpgradeRequest& request,
                             const std::function<void()>& afterResult = {});

private:
    const DeviceTable& m_table;
    ReachabilityProbe& m_probe;
    UpgradeDelivery& m_delivery;
    Clock& m_clock;
    MessageBoxService& m_messageBoxes;
    ProductTypeTable m_productTypes;
    std::string m_logPath;
};
