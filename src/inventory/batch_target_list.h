#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_info.h"
#include "inventory/fleet_store.h"
#include "inventory/product_type_versions.h"

// One target as an operator names it: an IPv4 address, or a device's MAC address to be
// found where it answers now.
struct BatchTargetName {
    std::size_t line = 0;  // in the list it came from; 0 when it came from the store
    std::string address;   // dotted decimal, or empty
    std::string mac;       // as the decoder writes one ("00-1A-2B-3C-4D-5E"), or empty
};

// A list of targets: one address or MAC per line; blanks around it, blank lines and what
// follows a '#' are skipped. std::nullopt on the first line that is neither, with *error
// naming it ("line 3: neither an IPv4 address nor a MAC address: ..."), so that nothing is
// sent for a list with a mistake in it.
std::optional<std::vector<BatchTargetName>> ReadBatchTargetList(std::istream& in,
                                                                std::string* error);

// The outdated devices among the store's, in the order of their last addresses: by MAC where the store keys them so (a device
// that moved is followed to its new address), else by address. A device this discovery
// saw is judged by the version it answered with, not the stored one.
std::vector<BatchTargetName> OutdatedTargets(const std::vector<StoredDevice>& stored,
                                             const std::vector<DeviceInfo>& discovered,
                                             const ProductTypeVersions& versions);

struct ResolvedBatchTargets {
    std::vector<std::string> addresses;  // each once, in the order first named
    std::vector<std::string> notes;      // a MAC taken at its stored address
    std::vector<std::string> refusals;   // a MAC that cannot be placed: no run
};

// The addresses of the names. A MAC goes to the address discovery saw it answer from;
// one discovery did not see goes to its last address in the store, unless another device
// answered from there (it would be handed the configuration meant for this one).
// store may be null (no store to ask).
ResolvedBatchTargets ResolveBatchTargets(const std::vector<BatchTargetName>& names,
                                         const std::vector<DeviceInfo>& discovered,
                                         const FleetStore* store);
