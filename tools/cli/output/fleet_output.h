#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_writer.h"
#include "inventory/fleet_store.h"
#include "inventory/product_type_versions.h"

// One row of the inventory: a stored device (held by the caller's list, not copied) and how
// it stands against its product type.
struct InventoryRow {
    const StoredDevice* device = nullptr;
    VersionStanding standing = VersionStanding::Unconfigured;
    std::string expectedVersion;  // its product type's SwVer, when it has a section
    bool configured() const { return standing != VersionStanding::Unconfigured; }
    // "yes", "no", or "unconfigured" (no section for its product type)
    const char* outdated() const;
};

InventoryRow MakeInventoryRow(const StoredDevice& device, const ProductTypeVersions& versions);

std::string FormatInventoryTable(const std::vector<InventoryRow>& rows);
std::string FormatInventoryCsv(const std::vector<InventoryRow>& rows, bool forTerminal);
std::string FormatInventoryJson(const std::vector<InventoryRow>& rows);
// The same text handed to write in pieces as it is made, so that a long list is never held
// whole; false as soon as write returns false.
bool WriteInventoryJson(const std::vector<InventoryRow>& rows,
                        const std::function<bool(std::string_view)>& write);

// That text for rows handed in one at a time (as the store reads them): add each row, then
// finish. Both false once a write was refused; nothing is written after that.
class InventoryJsonWriter {
public:
    explicit InventoryJsonWriter(std::function<bool(std::string_view)> write);
    bool add(const InventoryRow& row);
    bool finish();

private:
    bool pass();

    std::function<bool(std::string_view)> m_write;
    std::string m_out;
    JsonWriter m_json;
    bool m_failed = false;
};
// Hosts grouped by product type, the identity as host variables; every value quoted.
std::string FormatInventoryAnsible(const std::vector<InventoryRow>& rows);

// The export: the columns of Export List, then first_seen, last_seen and state.
std::string FormatInventoryExport(const std::vector<StoredDevice>& devices);

// text as a YAML double-quoted scalar, appended: safe for any bytes (each byte outside
// printable ASCII as \xNN, so that the stream stays UTF-8).
void AppendYamlQuoted(std::string& out, std::string_view text);
