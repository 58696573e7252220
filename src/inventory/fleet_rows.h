#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inventory/fleet_store.h"
#include "inventory/product_type_versions.h"

// The fleet as rows to list: one row per device the store knows, with the texts its cells
// show, filtered and sorted without going back to the store. No Qt.

enum class FleetColumn {
    State,
    LastSeen,
    Address,
    Mac,
    Model,
    ProductType,
    Version,
    ExpectedVersion,
    Outdated,
    Site,
};
inline constexpr std::size_t kFleetColumnCount = 10;

// The words the state and outdated cells read, handed in by whoever shows them (the window
// translates them). offlineSince holds "%1" where the time goes.
struct FleetWords {
    std::string online = "online";
    std::string offlineSince = "offline since %1";
    std::string fresh = "new";
    std::string yes = "yes";
    std::string no = "no";
    std::string unconfigured = "unconfigured";
};

struct FleetRow {
    std::string key;
    std::string site;  // a MAC is unique per site: key and site name the device
    StoredState state = StoredState::New;
    StoreTime lastSeen = 0;
    VersionStanding standing = VersionStanding::Unconfigured;
    std::uint32_t address = 0;  // host byte order; 0 when the address is not IPv4
    std::array<std::string, kFleetColumnCount> cells;
    std::string folded;  // every cell, lower case, for the search

    const std::string& cell(FleetColumn column) const {
        return cells[static_cast<std::size_t>(column)];
    }
};

struct FleetFilter {
    std::optional<StoredState> state;        // none: every state
    std::optional<std::string> productType;  // none: every product type; "" the devices without
    bool outdatedOnly = false;
    std::optional<std::string> site;         // none: every site
    std::string search;  // in any cell, without regard to ASCII case; empty: every row
};

struct FleetSort {
    FleetColumn column = FleetColumn::Address;
    bool descending = false;
};

// How many devices of one product type stand where; every device in exactly one of them.
struct FleetTypeSummary {
    std::string site;  // when split by site; empty: every site together
    std::string productType;
    std::size_t onExpected = 0;    // online or new, on the product type's SwVer
    std::size_t behind = 0;        // online or new, on another version
    std::size_t offline = 0;       // offline, whatever it runs
    std::size_t unconfigured = 0;  // online or new, its product type has no SwVer
    std::size_t total() const { return onExpected + behind + offline + unconfigured; }
};

class FleetRows {
public:
    FleetRows() = default;
    FleetRows(const std::vector<StoredDevice>& devices, const ProductTypeVersions& versions,
              const FleetWords& words = {});

    std::size_t size() const { return m_rows.size(); }
    const FleetRow& row(std::size_t index) const { return m_rows[index]; }

    // The indexes of the rows the filter keeps, in the sort's order (ties by address, then
    // by key). Each column's order (each way) is worked out once and kept, so a sort or a filter
    // again costs one pass over the rows. Not for two threads at once.
    std::vector<std::size_t> view(const FleetFilter& filter, const FleetSort& sort) const;

    // The product types of the rows, each once, sorted.
    std::vector<std::string> productTypes() const;
    // The sites of the rows, each once, sorted.
    std::vector<std::string> sites() const;
    // Per product type, in the order of productTypes(); bySite: per site (in the order of
    // sites()) and product type, only the pairs that have devices.
    std::vector<FleetTypeSummary> summary(bool bySite = false) const;

private:
    bool keeps(const FleetRow& row, const FleetFilter& filter, const std::string& needle) const;
    const std::vector<std::size_t>& orderOf(FleetColumn column, bool descending) const;

    std::vector<FleetRow> m_rows;
    mutable std::array<std::array<std::vector<std::size_t>, 2>, kFleetColumnCount> m_orders;
};

// The rows of view as CSV: the headings, then one line per row with its cells as shown, CR LF
// line ends, quoted as RFC 4180 has it; transform, when given, turns each field first.
std::string FleetRowsAsCsv(const FleetRows& rows, const std::vector<std::size_t>& view,
                           const std::vector<std::string>& headings,
                           const std::function<std::string(const std::string&)>& transform = {});

// "1.10" after "1.9": runs of digits compared as numbers, the rest byte by byte.
int CompareNatural(const std::string& a, const std::string& b);
