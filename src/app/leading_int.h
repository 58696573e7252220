#pragma once

#include <cstddef>
#include <string_view>

// Decimal integers at the start of a text, read the way the classic C readers do
// (atoi, strtol, scanf's %d): white space, an optional sign, then the digits up to the
// first other character; no digits reads as 0. The variants differ only where the
// readers they stand for differ: what happens beyond the int range, and which
// characters count as leading blanks.

// The C locale's white space: what atoi, strtol and %d skip.
inline constexpr std::string_view kLeadingIntSpaces = " \t\n\v\f\r";

// Where the parts of a leading integer lie.
struct LeadingDigits {
    bool negative = false;
    std::string_view digits;  // empty when there are none
    std::size_t end = 0;      // just past the last digit (past blanks and sign when none)
};

// Scans from pos, skipping the characters of blanks first.
LeadingDigits ScanLeadingDigits(std::string_view text, std::size_t pos = 0,
                                std::string_view blanks = kLeadingIntSpaces);

// The value stopped at the int limits, as the classic runtime's atoi and strtol stop.
int ClampedInt(const LeadingDigits& scan);
// The value in 32-bit arithmetic, wrapping around instead of stopping.
int WrappedInt(const LeadingDigits& scan);

// Digits only, from the first character on (no blanks, no sign): a bare number such as
// the device list's No. column or a field already checked to hold digits only; stops at
// INT_MAX like ClampedInt.
int LeadingDigitsClamped(std::string_view text);

// atoi's reading without its overflow: out-of-range values stop at INT_MIN / INT_MAX.
inline int LeadingIntClamped(std::string_view text) {
    return ClampedInt(ScanLeadingDigits(text));
}

// The profile functions' integer read: wraps around in 32 bits; blanks are those given.
inline int LeadingIntWrapped(std::string_view text, std::string_view blanks = kLeadingIntSpaces) {
    return WrappedInt(ScanLeadingDigits(text, 0, blanks));
}
