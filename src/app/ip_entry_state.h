#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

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

    // "a.b.c.d" with blank fields left empty ("10..0.1").
    std::string text() const {
        std::string out;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) out += '.';
            if (fields[i]) out += std::to_string(*fields[i]);
        }
        return out;
    }
    // A whole dotted quad (four numbers 0-255, digits only); nullopt for anything else.
    static std::optional<IpEntryState> fromText(const std::string& text) {
        IpEntryState state;
        std::size_t field = 0;
        int value = -1;
        for (const char c : text) {
            if (c == '.') {
                if (value < 0 || field + 1 >= state.fields.size()) return std::nullopt;
                state.fields[field++] = value;
                value = -1;
            } else if (c >= '0' && c <= '9') {
                value = (value < 0 ? 0 : value * 10) + (c - '0');
                if (value > 255) return std::nullopt;
            } else {
                return std::nullopt;
            }
        }
        if (value < 0 || field + 1 != state.fields.size()) return std::nullopt;
        state.fields[field] = value;
        return state;
    }

    static IpEntryState fromOctets(const Octets& octets) {
        IpEntryState state;
        for (std::size_t i = 0; i < octets.size(); ++i) state.fields[i] = octets[i];
        return state;
    }
};
