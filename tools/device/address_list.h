#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvdevice {

// Parses "A-B,C,D-E" (ranges inclusive, items separated by commas) into host-order
// address numbers, in the order given. Throws std::invalid_argument with a readable
// message on a malformed item, a descending range or an address given twice.
std::vector<std::uint32_t> ParseAddressList(const std::string& text);

// Dotted-decimal text of a host-order address number.
std::string FormatAddress(std::uint32_t number);

// Host-order number of a dotted-decimal address; throws std::invalid_argument.
std::uint32_t ParseAddress(const std::string& text);

}  // namespace kvdevice
