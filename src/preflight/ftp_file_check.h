#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "preflight/ftp_url.h"
#include "preflight/preflight_verdict.h"

// One FTP server, account and file, as a device would be sent to them.
struct FtpFileRequest {
    std::string server;  // dotted quad
    std::uint16_t port = kFtpPort;
    std::string userName;
    std::string password;  // clear text; never shown, logged or put in a text
    std::string fileName;
};

// How long the check may take: the connection with the server's greeting and the login,
// and the whole check.
struct FtpCheckBounds {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds whole{15000};
};

// The answer about one request. The detail is our own text and never holds the password.
struct FtpFileCheck {
    bool stopped = false;  // the stop came first: no verdict
    PreflightVerdict verdict = PreflightVerdict::Unreachable;
    std::optional<std::uint64_t> size;  // bytes, with Ok (when the server tells it)
    std::string detail;
};

// Logs in, asks for the file's size, makes sure that no folder has that name, and quits.
// Blocks the caller for at most bounds.whole; ends at once when stopFd (when >= 0) becomes
// readable. Nothing is downloaded: no data connection is opened.
FtpFileCheck CheckFtpFile(const FtpFileRequest& request, const FtpCheckBounds& bounds = {},
                          int stopFd = -1);

// The byte count of one SIZE reply line ("213 1234", line end included or not): decimal
// digits only, within 64 bits. std::nullopt for anything else ("213 -5", a 30-digit number,
// "213 5 bytes", another reply code).
std::optional<std::uint64_t> ParseFtpSizeReply(std::string_view line);
