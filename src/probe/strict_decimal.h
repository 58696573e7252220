#pragma once

#include <optional>
#include <string_view>

// A number the helper programs write or take: decimal digits only, an optional minus sign
// when min is negative, no leading zeros ("0" itself is fine), no blanks; within [min, max].
std::optional<long> ParseStrictDecimal(std::string_view text, long min, long max);
