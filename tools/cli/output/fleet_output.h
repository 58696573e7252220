#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inventory/fleet_store.h"
#include "upgrade/product_type_table.h"

// One row of the inventory: a stored device and how it stands against its product type.
struct InventoryRow {
    StoredDevice device;
    bool configured = false;  // its product type has a section in setup.ini
    std::string expectedVersion;  // that section's SwVer
    // "yes", "no", or "unconfigured" (no section for its product type)
    std::string outdated;
};

InventoryRow MakeInventoryRow(const StoredDevice& device, const ProductTypeTable& table);

std::string FormatInventoryTable(const std::vector<InventoryRow>& rows);
std::string FormatInventoryCsv(const std::vector<InventoryRow>& rows, bool forTerminal);
std::string FormatInventoryJson(const std::vector<InventoryRow>& rows);
// Hosts grouped by product type, the identity as host variables; every value quoted.
std::string FormatInventoryAnsible(const std::vector<InventoryRow>& rows);

// The export: the columns of Export List, then first_seen, last_seen and state.
std::string FormatInventoryExport(const std::vector<StoredDevice>& devices);

// YAML double-quoted scalar: safe for any bytes (control characters as \xNN or \uNNNN).
std::string YamlQuoted(const std::string& text);
