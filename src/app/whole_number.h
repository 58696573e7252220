#pragma once

#include <optional>
#include <string_view>

// A whole decimal number and nothing else, as the discovery decoder writes the numbers of a
// reply: an optional minus sign and digits (leading zeros allowed), no blanks, no plus sign,
// within 64 bits; std::nullopt for anything else. Unlike the leading-integer readers it never
// reads a number out of the front of other text.
std::optional<long long> ParseWholeNumber(std::string_view text);
