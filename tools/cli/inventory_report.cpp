#include "output/inventory_report.h"

#include <cstdio>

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
                    "--format csv) by its mac_address column; exit status 2 when a listed device "
                    "is missing or an unlisted one answered")
        ->type_name("FILE");
}

bool CanReadInventory(const std::string& file) {
    std::string error;
    if (DeviceInventory::ReadFile(file, &error)) return true;
    std::fprintf(stderr, "korvadesk-cli: %s\n", error.c_str());
    return false;
}

int ReportInventoryComparison(const std::vector<DeviceInfo>& devices, const std::string& file) {
    std::string error;
    const auto inventory = DeviceInventory::ReadFile(file, &error);
    if (!inventory) {
        std::fprintf(stderr, "korvadesk-cli: %s\n", error.c_str());
        return 1;
    }
    const InventoryComparison comparison = CompareWithInventory(devices, *inventory);
    for (const DeviceInfo& d : comparison.missing) Report("missing", d);
    for (const DeviceInfo& d : comparison.unexpected) Report("unexpected", d);
    std::fflush(stderr);
    return comparison.matches() ? 0 : kExitInventoryDiffers;
}
