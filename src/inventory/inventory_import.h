#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inventory/fleet_store.h"

// The devices of an inventory export (korvadesk-cli inventory --export, or the window's
// Export List): the device columns by their heading, and where present first_seen,
// last_seen (ISO 8601) and state. Outside input: every row is checked, and the first one
// that is malformed refuses the whole file (*error: "devices.csv:4: not a MAC address: ...").
// A row without a MAC is kept by its ip_address. Without the store's columns a device is
// taken as first and last seen at `now`, state new.
std::optional<std::vector<StoredDevice>> ParseInventoryImport(const std::string& text,
                                                              const std::string& name,
                                                              StoreTime now, std::string* error);

// Reads at most 64 MiB of the file and parses it.
std::optional<std::vector<StoredDevice>> ReadInventoryImport(const std::string& path,
                                                             StoreTime now, std::string* error);
