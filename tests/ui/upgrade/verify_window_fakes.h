#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "discovery/device_info.h"
#include "support/batch_fakes.h"
#include "support/verify_fakes.h"
#include "ui/main_window/batch_upgrade_launcher.h"
#include "ui/main_window/main_dialog.h"
#include "ui/upgrade/verify_upgrade_dialog.h"
#include "upgrade/product_type_table.h"

// The window's batch run and its verification on stand-ins, for the tests of Verify
// Upgrade with and without a window manager: nothing is sent anywhere.

// Product type X1 on V0, upgraded to V1.
inline DeviceInfo VerifyTestDevice(const std::string& ip) {
    DeviceInfo d;
    std::strncpy(d.ip_address, ip.c_str(), sizeof d.ip_address - 1);
    std::strncpy(d.product_type, "X1", sizeof d.product_type - 1);
    std::strncpy(d.sw_version, "V0", sizeof d.sw_version - 1);
    return d;
}

// setup.ini of the working folder: one group takes every device, and X1's upgrade to V1.
inline bool WriteVerifyTestSettings() {
    ProfileFile ini = ProfileFile::SetupIni();
    LoadBatchSettings(ini);
    ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, "10");
    return ProductTypeTable(ini).writeEntry("X1", "V1", "10.0.0.9", "u", "p", "f");
}

// Fake probe and delivery on a fast clock; with devices, the run's hand-offs are verified
// against them, with the clock and options that verify gives.
inline void UseFakeBatchParts(MainDialog& window, BatchEvents& events,
                              std::shared_ptr<AnsweringDevices> devices,
                              std::function<VerifyUpgradeParts()> verify = {}) {
    BatchUpgradeParts parts;
    parts.makeProbe = [&events](MessageBoxService&) {
        return std::make_shared<FakeBatchProbe>(events);
    };
    parts.makeDelivery = [&events](MessageBoxService&) {
        return std::make_shared<FakeBatchDelivery>(events);
    };
    parts.clock = std::make_shared<FastBatchClock>();
    if (devices) {
        parts.openVerifyTransport = [devices](const VerifyEndpoints&, std::string&) {
            return devices;
        };
        window.verifyUpgradeItem().setParts([devices, verify] {
            VerifyUpgradeParts parts = verify ? verify() : VerifyUpgradeParts{};
            if (!parts.clock) parts.clock = std::make_shared<FromZeroClock>();
            parts.openTransport = [devices](std::string&) { return devices; };
            return parts;
        });
    }
    window.batchUpgradeLauncher().setParts(parts);
}
