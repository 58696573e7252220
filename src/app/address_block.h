#pragma once

#include <optional>
#include <string>

#include "app/address.h"

// One IPv4 block in CIDR form ("10.0.0.0/24") as the range of its host addresses: the
// network and broadcast addresses left out, except for /31 (both addresses, a
// point-to-point link) and /32 (the one address).
struct AddressBlock {
    std::uint32_t network = 0;
    int prefixLength = 0;

    // The block written exactly: four decimal octets, "/", a length of 0 to 32 without a
    // sign or leading zero, and no host bit set. std::nullopt otherwise.
    static std::optional<AddressBlock> Parse(const std::string& text);

    AddressRange hosts() const;
};

// Why text is not a block, for the message of the command that was given it: the block
// it lies in when only host bits are set ("10.0.0.5/24 has host bits set: 10.0.0.0/24"),
// else a general reason. Meant for texts that Parse refused.
std::string AddressBlockRefusal(const std::string& text);
