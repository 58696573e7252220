#include "inventory/batch_target_list.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "app/address.h"
#include "inventory/device_inventory.h"

namespace {

// Enough of a refused line to recognise it; the rest could be anything.
constexpr std::size_t kShownRoom = 40;

std::string Trim(const std::string& text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

bool IsDottedAddress(const std::string& text) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

std::string LineName(std::size_t line) {
    return line == 0 ? std::string() : "line " + std::to_string(line) + ": ";
}

}  // namespace

std::optional<std::vector<BatchTargetName>> ReadBatchTargetList(std::istream& in,
                                                                std::string* error) {
    std::vector<BatchTargetName> names;
    std::string text;
    for (std::size_t line = 1; std::getline(in, text); ++line) {
        if (const std::size_t comment = text.find('#'); comment != std::string::npos)
            text.erase(comment);
        const std::string word = Trim(text);
        if (word.empty()) continue;
        BatchTargetName name;
        name.line = line;
        if (IsDottedAddress(word)) {
            name.address = word;
        } else if (const std::optional<std::string> mac = NormaliseMac(word);
                   mac && word[0] != '\'') {
            name.mac = *mac;
        } else {
            if (error)
                *error = LineName(line) + "neither an IPv4 address nor a MAC address: " +
                         word.substr(0, kShownRoom);
            return std::nullopt;
        }
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<BatchTargetName> OutdatedTargets(const std::vector<StoredDevice>& stored,
                                             const std::vector<DeviceInfo>& discovered,
                                             const ProductTypeVersions& versions) {
    // In address order, so that a run is the same whatever order the devices were seen in.
    std::vector<const StoredDevice*> ordered;
    for (const StoredDevice& device : stored) ordered.push_back(&device);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        return AddressToNumber(FieldText(a->identity.ip_address)) <
               AddressToNumber(FieldText(b->identity.ip_address));
    });
    std::vector<BatchTargetName> names;
    for (const StoredDevice* entry : ordered) {
        const StoredDevice& device = *entry;
        const DeviceInfo* now = &device.identity;
        for (const DeviceInfo& seen : discovered) {
            const bool same = device.keyedByAddress
                                  ? FieldText(seen.ip_address) == device.key
                                  : NormaliseMac(FieldText(seen.mac_address)) ==
                                        NormaliseMac(device.key);
            if (same) {
                now = &seen;
                break;
            }
        }
        // The product type stays the stored one: the choice was made by it.
        if (versions.standing(FieldText(device.identity.product_type),
                              FieldText(now->sw_version)) != VersionStanding::Outdated)
            continue;
        BatchTargetName name;
        if (device.keyedByAddress)
            name.address = device.key;
        else
            name.mac = NormaliseMac(device.key).value_or(device.key);
        names.push_back(std::move(name));
    }
    return names;
}

ResolvedBatchTargets ResolveBatchTargets(const std::vector<BatchTargetName>& names,
                                         const std::vector<DeviceInfo>& discovered,
                                         const FleetStore* store) {
    ResolvedBatchTargets resolved;
    std::unordered_set<std::string> taken;
    const auto add = [&](const std::string& address) {
        if (taken.insert(address).second) resolved.addresses.push_back(address);
    };
    const auto answeringAt = [&](const std::string& address) -> const DeviceInfo* {
        for (const DeviceInfo& device : discovered)
            if (FieldText(device.ip_address) == address) return &device;
        return nullptr;
    };
    for (const BatchTargetName& name : names) {
        if (!name.address.empty()) {
            add(name.address);
            continue;
        }
        const DeviceInfo* seen = nullptr;
        for (const DeviceInfo& device : discovered)
            if (NormaliseMac(FieldText(device.mac_address)) == name.mac) {
                seen = &device;
                break;
            }
        if (seen) {
            add(FieldText(seen->ip_address));
            continue;
        }
        const std::optional<StoredDevice> known = store ? store->device(name.mac) : std::nullopt;
        const std::string last = known ? FieldText(known->identity.ip_address) : std::string();
        if (last.empty()) {
            resolved.refusals.push_back(LineName(name.line) + name.mac +
                                        " was not discovered and the fleet database has no "
                                        "address for it");
            continue;
        }
        if (const DeviceInfo* other = answeringAt(last)) {
            resolved.refusals.push_back(LineName(name.line) + name.mac +
                                        " was not discovered, and its last address " + last +
                                        " now answers as " + FieldText(other->mac_address));
            continue;
        }
        resolved.notes.push_back(LineName(name.line) + name.mac +
                                 " was not discovered; its last address " + last + " is taken");
        add(last);
    }
    return resolved;
}
