#pragma once

#include <optional>
#include <string>

#include "app/address.h"

// "10.0.0.0/24" as the range of its host addresses: the network and broadcast addresses
// are left out up to /30, a /31 is both of its addresses and a /32 the one. Host bits
// in the address are ignored ("10.0.0.7/24" is 10.0.0.1-10.0.0.254). std::nullopt for
// text that is not a dotted quad, "/" and a prefix length 0-32.
std::optional<AddressRange> ParseCidrRange(const std::string& text);
