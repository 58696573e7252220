#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "app/address.h"

// What an IP-address entry holds: four fields, each blank or 0-255.
struct IpEntryState {
    std::array<std::optional<int>, 4> fields{};

    int filledFields() const {
        int count = 0;
        for (const auto& field : fields) count += field.has_value();
        return count;
    }
    // The four numbers, a blank field counting as 0.
    Octets octets() const {
        Octets out{};
        for (std::size_t i = 0; i < fields.size(); ++i)
            out[i] = static_cast<std::uint8_t>(fields[i].value_or(0));
        return out;
    }
    // The packed value: a host number, blank fields as 0.
    std::uint32_t packed() const {
        const Octets o = octets();
        return (std::uint32_t(o[0]) << 24) | (std::uint32_t(o[1]) << 16) |
               (std::uint32_t(o[2]) << 8) | std::uint32_t(o[3]);
    }
    // No address: every field blank, or 0.0.0.0.
    bool empty() const { return packed() == 0; }
    // Fewer than four fields filled in.
    bool incomplete() const { return filledFields() < 4; }

    static IpEntryState fromOctets(const Octets& octets) {
        IpEntryState state;
        for (std::size_t i = 0; i < octets.size(); ++i) state.fields[i] = octets[i];
        return state;
    }
};
