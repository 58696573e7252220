#include "output/inventory_report.h"

#include <cstdio>

#include "fleet_recording.h"
#include "inventory/device_inventory.h"
#include "inventory/inventory_check.h"
#include "output/terminal_text.h"

namespace {

void Report(const char* what, const DeviceInfo& d) {
    const std::string mac = FieldText(d.mac_address);
    std::fprintf(stderr, "%s %s %s %s\n", what, mac.empty() ? "-" : EscapeForTerminal(mac).c_str(),
                 EscapeForTerminal(FieldText(d.ip_address)).c_str(),
                 EscapeForTerminal(FieldText(d.model)).c_str());
}

}  // namespace

void AddExpectOption(CLI::App& command, std::string& file) {
    command
        .add_option("--expect", file,
                    "Hold the result against a device list in CSV (Export List, or scan "
                    "--format csv) by its mac_address column, or with \"inventory\" against "
                    "every device the fleet database knows; exit status 2 when a listed device "
                    "is missing or an unlisted one answered")
        ->type_name("FILE|inventory");
}

std::optional<DeviceInventory> LoadExpectedInventory(const std::string& file) {
    if (file == kExpectFleetDatabase) {
        const std::shared_ptr<FleetStore> store = OpenCliStore(false);
        if (!store) return std::nullopt;
        std::vector<DeviceInfo> devices;
        for (const StoredDevice& d : store->devices(DeviceFilter{}))
            if (!d.keyedByAddress) devices.push_back(d.identity);
        return DeviceInventory::FromDevices(devices);
    }
    std::string error;
    std::optional<DeviceInventory> inventory = DeviceInventory::ReadFile(file, &error);
    if (!inventory) std::fprintf(stderr, "korvadesk-cli: %s\n", error.c_str());
    return inventory;
}

int ReportInventoryComparison(const std::vector<DeviceInfo>& devices,
                              const DeviceInventory& inventory) {
    const InventoryComparison comparison = CompareWithInventory(devices, inventory);
    for (const DeviceInfo& d : comparison.missing) Report("missing", d);
    for (const DeviceInfo& d : comparison.unexpected) Report("unexpected", d);
    std::fflush(stderr);
    return comparison.matches() ? 0 : kExitInventoryDiffers;
}
