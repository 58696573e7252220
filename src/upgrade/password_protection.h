#pragma once

#include <optional>
#include <string>
#include <string_view>

// The FTP password as setup.ini keeps it: sealed with a random per-user key that
// lives in the working directory (mode 0600) and marked by a prefix, so that
// clear-text values of older files are still recognised.

inline constexpr std::string_view kProtectedPasswordPrefix = "kvd1:";
inline constexpr char kPasswordKeyFileName[] = "secret.key";

// True when the stored value carries the protected prefix.
bool IsProtectedPassword(std::string_view stored);

// The key file is used only when it is a regular file of this user: anything else at its path
// (a FIFO, a link, a device) is refused at once, never waited on or followed.

// The stored form of a clear password (one line of printable text). Creates the
// key on first use. std::nullopt when no key could be read or created; whyNot, when given,
// then says why, for the operator ("the key file ... is not a regular file of this user").
std::optional<std::string> ProtectPassword(std::string_view clear, std::string* whyNot = nullptr);

// The clear password. A value without the prefix is an older clear text and comes
// back unchanged; a protected value that does not open with this user's key (or
// is damaged) gives std::nullopt, and whyNot says why. Never creates a key.
std::optional<std::string> UnprotectPassword(std::string_view stored,
                                             std::string* whyNot = nullptr);
