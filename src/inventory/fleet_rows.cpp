#include "inventory/fleet_rows.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <numeric>
#include <set>

#include "inventory/device_csv.h"
#include "inventory/store_time_text.h"

namespace {

std::string Folded(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::uint32_t AddressValue(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return 0;
    return ntohl(address.s_addr);
}

std::string WithTime(const std::string& pattern, const std::string& time) {
    std::string text = pattern;
    if (const auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, time);
    return text;
}

// Online first, then new, then offline (the longest gone last).
int StateRank(StoredState state) {
    switch (state) {
        case StoredState::Online: return 0;
        case StoredState::New: return 1;
        case StoredState::Offline: return 2;
    }
    return 3;
}

int StandingRank(VersionStanding standing) {
    switch (standing) {
        case VersionStanding::Outdated: return 0;
        case VersionStanding::Current: return 1;
        case VersionStanding::Unconfigured: return 2;
    }
    return 3;
}

template <typename T>
int Compare(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

int CompareNatural(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && a[ei] == '0') ++ei;
            while (ej < b.size() && b[ej] == '0') ++ej;
            std::size_t ni = ei, nj = ej;
            while (ni < a.size() && std::isdigit(static_cast<unsigned char>(a[ni]))) ++ni;
            while (nj < b.size() && std::isdigit(static_cast<unsigned char>(b[nj]))) ++nj;
            if (ni - ei != nj - ej) return ni - ei < nj - ej ? -1 : 1;
            if (const int c = a.compare(ei, ni - ei, b, ej, nj - ej); c != 0) return c < 0 ? -1 : 1;
            i = ni;
            j = nj;
            continue;
        }
        const unsigned char ca = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])));
        const unsigned char cb = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(b[j])));
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    return Compare(a.size() - i, b.size() - j);
}

FleetRows::FleetRows(const std::vector<StoredDevice>& devices, const ProductTypeVersions& versions,
                     const FleetWords& words) {
    m_rows.reserve(devices.size());
    for (const StoredDevice& device : devices) {
        FleetRow row;
        row.key = device.key;
        row.site = device.site;
        row.state = device.state;
        row.lastSeen = device.lastSeen;
        const std::string address = FieldText(device.identity.ip_address);
        row.address = AddressValue(address);
        const std::string productType = FieldText(device.identity.product_type);
        const std::string version = FieldText(device.identity.sw_version);
        row.standing = versions.standing(productType, version);
        const std::optional<std::string> expected = versions.swVersion(productType);

        auto cell = [&row](FleetColumn column) -> std::string& {
            return row.cells[static_cast<std::size_t>(column)];
        };
        switch (device.state) {
            case StoredState::Online: cell(FleetColumn::State) = words.online; break;
            case StoredState::New: cell(FleetColumn::State) = words.fresh; break;
            case StoredState::Offline:
                cell(FleetColumn::State) =
                    WithTime(words.offlineSince, FormatStoreTime(device.offlineSince));
                break;
        }
        cell(FleetColumn::LastSeen) = device.lastSeen ? FormatStoreTime(device.lastSeen) : "";
        cell(FleetColumn::Address) = address;
        cell(FleetColumn::Mac) = device.keyedByAddress ? FieldText(device.identity.mac_address)
                                                       : device.key;
        cell(FleetColumn::Model) = FieldText(device.identity.model);
        cell(FleetColumn::ProductType) = productType;
        cell(FleetColumn::Version) = version;
        cell(FleetColumn::ExpectedVersion) = expected.value_or("");
        cell(FleetColumn::Outdated) = row.standing == VersionStanding::Outdated  ? words.yes
                                      : row.standing == VersionStanding::Current ? words.no
                                                                                 : words.unconfigured;
        cell(FleetColumn::Site) = device.site;
        std::size_t length = 0;
        for (const std::string& text : row.cells) length += text.size() + 1;
        row.folded.reserve(length);
        for (const std::string& text : row.cells) {
            row.folded += Folded(text);
            // A search never runs from one cell into the next.
            row.folded += '\x1f';
        }
        m_rows.push_back(std::move(row));
    }
}

const std::vector<std::size_t>& FleetRows::orderOf(FleetColumn column, bool descending) const {
    std::vector<std::size_t>& order = m_orders[static_cast<std::size_t>(column)][descending];
    if (order.size() == m_rows.size()) return order;
    order.resize(m_rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto compare = [this, column, descending](std::size_t ia, std::size_t ib) {
        const FleetRow& a = m_rows[ia];
        const FleetRow& b = m_rows[ib];
        int c = 0;
        switch (column) {
            case FleetColumn::State:
                c = Compare(StateRank(a.state), StateRank(b.state));
                if (c == 0) c = -Compare(a.lastSeen, b.lastSeen);
                break;
            case FleetColumn::LastSeen: c = Compare(a.lastSeen, b.lastSeen); break;
            case FleetColumn::Address:
                c = Compare(a.address, b.address);
                if (c == 0) c = a.cell(column).compare(b.cell(column));
                break;
            case FleetColumn::Outdated:
                c = Compare(StandingRank(a.standing), StandingRank(b.standing));
                break;
            case FleetColumn::Version:
            case FleetColumn::ExpectedVersion:
            case FleetColumn::Model:
            case FleetColumn::ProductType:
            case FleetColumn::Site:
                c = CompareNatural(a.cell(column), b.cell(column));
                break;
            case FleetColumn::Mac: c = a.cell(column).compare(b.cell(column)); break;
        }
        // Descending turns the column's order round; ties stay in address order.
        if (descending) c = -c;
        if (c == 0) c = Compare(a.address, b.address);
        if (c == 0) c = a.cell(FleetColumn::Address).compare(b.cell(FleetColumn::Address));
        if (c == 0) c = a.key.compare(b.key);
        return c < 0;
    };
    std::sort(order.begin(), order.end(), compare);
    return order;
}

bool FleetRows::keeps(const FleetRow& row, const FleetFilter& filter,
                      const std::string& needle) const {
    if (filter.state && row.state != *filter.state) return false;
    if (filter.productType && row.cell(FleetColumn::ProductType) != *filter.productType)
        return false;
    if (filter.outdatedOnly && row.standing != VersionStanding::Outdated) return false;
    if (filter.site && row.site != *filter.site) return false;
    return needle.empty() || row.folded.find(needle) != std::string::npos;
}

std::vector<std::size_t> FleetRows::view(const FleetFilter& filter, const FleetSort& sort) const {
    const std::vector<std::size_t>& order = orderOf(sort.column, sort.descending);
    const std::string needle = Folded(filter.search);
    std::vector<std::size_t> kept;
    kept.reserve(order.size());
    for (const std::size_t index : order)
        if (keeps(m_rows[index], filter, needle)) kept.push_back(index);
    return kept;
}

std::vector<std::string> FleetRows::productTypes() const {
    std::set<std::string> names;
    for (const FleetRow& row : m_rows) names.insert(row.cell(FleetColumn::ProductType));
    return {names.begin(), names.end()};
}

std::vector<std::string> FleetRows::sites() const {
    std::set<std::string> names;
    for (const FleetRow& row : m_rows) names.insert(row.site);
    return {names.begin(), names.end()};
}

std::vector<FleetTypeSummary> FleetRows::summary(bool bySite) const {
    const std::vector<std::string> names = productTypes();
    const std::vector<std::string> siteNames = bySite ? sites() : std::vector<std::string>{""};
    std::vector<FleetTypeSummary> summaries(names.size() * siteNames.size());
    for (std::size_t s = 0; s < siteNames.size(); ++s)
        for (std::size_t i = 0; i < names.size(); ++i) {
            summaries[s * names.size() + i].site = siteNames[s];
            summaries[s * names.size() + i].productType = names[i];
        }
    for (const FleetRow& row : m_rows) {
        const auto at = std::lower_bound(names.begin(), names.end(),
                                         row.cell(FleetColumn::ProductType));
        const std::size_t site =
            bySite ? static_cast<std::size_t>(
                         std::lower_bound(siteNames.begin(), siteNames.end(), row.site) -
                         siteNames.begin())
                   : 0;
        FleetTypeSummary& summary =
            summaries[site * names.size() + static_cast<std::size_t>(at - names.begin())];
        if (row.state == StoredState::Offline)
            ++summary.offline;
        else if (row.standing == VersionStanding::Unconfigured)
            ++summary.unconfigured;
        else if (row.standing == VersionStanding::Current)
            ++summary.onExpected;
        else
            ++summary.behind;
    }
    // A site without devices of a product type has no bar.
    if (bySite)
        summaries.erase(std::remove_if(summaries.begin(), summaries.end(),
                                       [](const FleetTypeSummary& s) { return s.total() == 0; }),
                        summaries.end());
    return summaries;
}

std::string FleetRowsAsCsv(const FleetRows& rows, const std::vector<std::size_t>& view,
                           const std::vector<std::string>& headings,
                           const std::function<std::string(const std::string&)>& transform) {
    const auto field = [&transform](const std::string& text) {
        return CsvField(transform ? transform(text) : text);
    };
    std::string text;
    for (std::size_t i = 0; i < headings.size(); ++i) {
        if (i) text += ',';
        text += field(headings[i]);
    }
    text += "\r\n";
    for (const std::size_t index : view) {
        const FleetRow& row = rows.row(index);
        for (std::size_t i = 0; i < kFleetColumnCount; ++i) {
            if (i) text += ',';
            text += field(row.cells[i]);
        }
        text += "\r\n";
    }
    return text;
}
