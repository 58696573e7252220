#pragma once

#include <optional>
#include <string_view>

// What the check before a hand-off says about one product type's FTP server, account and
// file.
enum class PreflightVerdict {
    Ok,             // logged in, and the file is there as a regular file
    Unreachable,    // refused, no route, or no answer in time
    LoginRefused,   // the server refused the account
    FileMissing,    // no such file, or a folder of that name
    NotConfigured,  // no section, no P_Type, or a value that cannot be used
};

// "ok", "unreachable", "login-refused", "file-missing", "not-configured".
std::string_view PreflightVerdictName(PreflightVerdict verdict);
std::optional<PreflightVerdict> PreflightVerdictFromName(std::string_view name);
