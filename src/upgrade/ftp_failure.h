#pragma once

#include <curl/curl.h>

#include <string>

#include "preflight/preflight_verdict.h"

// What a failed FTP transfer means, in our own words: libcurl's texts are never passed on,
// as they may quote what the server said back about the account.
struct FtpFailure {
    PreflightVerdict verdict = PreflightVerdict::Unreachable;
    std::string detail;
    // The short word of a device's record: the verdict's name, or "timed-out" / "failed".
    std::string reason;
};

// For a transfer of `easy` that ended with `code` (not CURLE_OK, not an abort of ours).
FtpFailure DescribeFtpFailure(CURL* easy, CURLcode code);
