// inventory: the devices the fleet database knows, against their product types' versions;
// --forget, --export and --import edit or move it.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/paths.h"
#include "app/private_file.h"
#include "app/profile_file.h"
#include "cli_command.h"
#include "fleet_recording.h"
#include "inventory/run_origin.h"
#include "inventory/inventory_import.h"
#include "inventory/product_type_versions.h"
#include "output/cli_output.h"
#include "output/fleet_output.h"

namespace {

// Runs one of four actions on the opened fleet store: remove a device, import a file, export to a
// file, or, when none of these is asked for, list the devices. The option parser makes the first
// three exclude each other, and run picks the action by which of their strings is not empty.
// Listing joins each stored device with the product type versions from setup.ini into a row, then
// hands the rows to the formatter chosen. Errors and the import count go to standard error, which
// keeps standard output for the list.
constexpr int kExitNoDatabase = 1;
constexpr int kExitUnknownDevice = 3;
constexpr int kExitImportRefused = 4;

class InventoryCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* inventory = app.add_subcommand(
            "inventory",
            "One row per device the fleet database knows: state, last seen, address, MAC, model, "
            "product type, version, its product type's SwVer and whether it is outdated. Exit "
            "0, 1 when the database cannot be opened, 3 --forget of an unknown device, 4 an "
            "--import refused");
        inventory->add_option("--state", m_state, "online, offline, new or all (default)")
            ->check(CLI::IsMember({"online", "offline", "new", "all"}));
        inventory->add_flag("--outdated", m_outdated,
                            "Only devices whose version differs from their product type's SwVer");
        inventory->add_option("--product-type", m_productType, "Only devices of this product type")
            ->type_name("NAME");
        AddSiteScopeOptions(*inventory);
        inventory
            ->add_option("--format", m_format,
                         "table (default), csv, json, or ansible-yaml (hosts grouped by product "
                         "type, the identity as host variables)")
            ->check(CLI::IsMember({"table", "csv", kFormatJson, "ansible-yaml"}));
        auto* forget = inventory->add_option("--forget", m_forget,
                                             "Remove this device (MAC, or address of a device "
                                             "without one) and all its history")
                           ->type_name("MAC");
        auto* exported = inventory->add_option(
            "--export", m_export,
            "Write every device to FILE in the CSV of Export List with first_seen, last_seen and "
            "state after its columns")->type_name("FILE.csv");
        auto* imported = inventory->add_option(
            "--import", m_import,
            "Take the devices of such a file (or of Export List) into the database; a malformed "
            "file imports nothing and its failing line is named")->type_name("FILE.csv");
        // An exclusion works in both directions, so these three calls cover every pair of the
        // three options.
        forget->excludes(exported)->excludes(imported);
        exported->excludes(imported);
        return inventory;
    }

    int run(const CLI::App&) override {
        // The argument is true for the two actions that change the database, forget and import;
        // export and list only read.
        const std::shared_ptr<FleetStore> store =
            OpenCliStore(!m_forget.empty() || !m_import.empty());
        if (!store) return kExitNoDatabase;
        if (!m_forget.empty()) return forget(*store);
        if (!m_import.empty()) return import(*store);
        // The state, product type and outdated options are read only by list, so an export holds
        // every device whatever they say.
        if (!m_export.empty()) return exportTo(*store);
        return list(*store);
    }

private:
    // The device is looked up first, for two reasons: an address has to be turned into the key
    // that the removal takes, and an unknown device has to give exit code 3, apart from a failed
    // removal, which gives 1.
    int forget(FleetStore& store) {
        const std::optional<StoredDevice> device = store.device(m_forget);
        if (!device) {
            std::fprintf(stderr, "korvadesk-cli: no device %s in the fleet database\n",
                         m_forget.c_str());
            return kExitUnknownDevice;
        }
        if (!store.forget(device->key)) {
            std::fprintf(stderr, "korvadesk-cli: %s could not be removed\n", m_forget.c_str());
            return kExitNoDatabase;
        }
        return 0;
    }

    // The file is read completely before the store is touched, so a bad line stops the import
    // before anything is written. Both a refused file and a failed write exit with 4.
    int import(FleetStore& store) {
        std::string error;
        const auto devices = ReadInventoryImport(m_import, StoreClockNow(), &error);
        if (!devices) {
            std::fprintf(stderr, "korvadesk-cli: %s; nothing imported\n", error.c_str());
            return kExitImportRefused;
        }
        if (!store.importDevices(*devices)) {
            std::fprintf(stderr, "korvadesk-cli: %s could not be written; nothing imported\n",
                         m_import.c_str());
            return kExitImportRefused;
        }
        // The count goes to standard error, so a successful import leaves standard output empty.
        std::fprintf(stderr, "korvadesk-cli: %zu devices imported\n", devices->size());
        return 0;
    }

    // An empty filter selects every device. The whole text is built in memory first and then
    // handed over to replace the file.
    int exportTo(const FleetStore& store) {
        if (!ReplacePrivateFile(m_export, FormatInventoryExport(store.devices(DeviceFilter{})))) {
            std::fprintf(stderr, "korvadesk-cli: could not write %s\n", m_export.c_str());
            return 1;
        }
        return 0;
    }

    int list(const FleetStore& store) {
        DeviceFilter filter;
        // "all" matches none of these three tests, so the filter keeps its default state.
        if (m_state == "online") filter.state = StoredState::Online;
        if (m_state == "offline") filter.state = StoredState::Offline;
        if (m_state == "new") filter.state = StoredState::New;
        if (!m_productType.empty()) filter.productType = m_productType;
        // One read of setup.ini for the whole list, not one per device.
        const ProductTypeVersions versions(ProfileFile(RunPaths::Resolve().setupIni));
        if (m_format == kFormatJson) {
            // Written as the store reads it: the list is never held whole.
            InventoryJsonWriter json(WriteStandardOutput);
            // Returning true keeps the walk going. A row that --outdated leaves out gives true
            // before add is reached, so it is skipped without being written; for other rows the
            // result of add is passed on to the store.
            store.eachDevice(filter, [&](const StoredDevice& device) {
                const InventoryRow row = MakeInventoryRow(device, versions);
                return (m_outdated && row.standing != VersionStanding::Outdated) || json.add(row);
            });
            // Called after the last row, and also when no row was added.
            json.finish();
            return 0;
        }
        const std::vector<StoredDevice> devices = store.devices(filter);
        std::vector<InventoryRow> rows;
        // Room for every device, an upper bound, since --outdated may drop some.
        rows.reserve(devices.size());
        for (const StoredDevice& device : devices) {
            InventoryRow row = MakeInventoryRow(device, versions);
            // This cannot be part of the store's filter: the standing is known only once the
            // device has been compared with its product type's version.
            if (m_outdated && row.standing != VersionStanding::Outdated) continue;
            rows.push_back(std::move(row));
        }
        // The CSV formatter is told whether standard output is a terminal; the other formatters
        // get the rows alone.
        if (m_format == "csv")
            WriteStandardOutput(FormatInventoryCsv(rows, ::isatty(STDOUT_FILENO) == 1));
        else if (m_format == "ansible-yaml")
            WriteStandardOutput(FormatInventoryAnsible(rows));
        else
            WriteStandardOutput(FormatInventoryTable(rows));
        return 0;
    }

    std::string m_state = "all";
    bool m_outdated = false;
    std::string m_productType;
    std::string m_format = "table";
    // For this and the next two, empty means that the action was not asked for.
    std::string m_forget;
    std::string m_export;
    std::string m_import;
};

}  // namespace

std::unique_ptr<CliCommand> MakeInventoryCommand() {
    return std::make_unique<InventoryCommand>();
}
