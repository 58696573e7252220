#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What an operator may enter for a product type, shared by the dialogs and korvadesk-cli.

// The table holds names of at most 31 characters (counted as bytes of their UTF-8 form, as
// the reads' room counts them); the dialog's fields take at most these many characters.
inline constexpr std::size_t kMaxProductTypeNameLength = 31;
inline constexpr std::size_t kMaxSwVerLength = 32;
inline constexpr std::size_t kMaxUserNameLength = 32;
inline constexpr std::size_t kMaxPassWordLength = 32;
inline constexpr std::size_t kMaxFileNameLength = 64;

// The message that refuses a product type name, or std::nullopt when it may be saved. A name
// is refused when it is empty, longer than 31 bytes, or would not read back as its own
// section or make a file name in the working directory: a "]" anywhere, a "=" or ";" as its
// first character after blanks, a line break or another control character, a "/", the
// name of one of setup.ini's own sections, a blank at its start or end, or "-1" (the marker
// of an unconfigured one).
std::optional<std::string> ProductTypeNameRefusal(std::string_view name);

// The same for one of the other values (field is its label as the dialog shows it, without
// the colon): longer than maxLength characters, or holding a line break or control character.
std::optional<std::string> ProductTypeValueRefusal(std::string_view field, std::string_view value,
                                                   std::size_t maxLength);
