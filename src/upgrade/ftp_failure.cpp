#include "preflight/ftp_failure.h"

#include <cerrno>

namespace {

std::string seconds(CURL* easy) {
    curl_off_t total = 0;
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
    // Microseconds, shown in whole seconds, rounded.
    return std::to_string((total + 500000) / 1000000) + " s";
}

FtpFailure unreachable(std::string detail, std::string reason = "unreachable") {
    return {PreflightVerdict::Unreachable, std::move(detail), std::move(reason)};
}

}  // namespace

FtpFailure DescribeFtpFailure(CURL* easy, CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT: {
            long osErrno = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
            if (osErrno == ECONNREFUSED)
                return unreachable("the server refused the connection (nothing on port 21)");
            if (osErrno == ENETUNREACH) return unreachable("no route to the server");
            if (osErrno == EHOSTUNREACH) return unreachable("the server's host is unreachable");
            return unreachable("no connection to the server");
        }
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connected = 0;
            curl_off_t loggedIn = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
            curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &loggedIn);
            if (connected == 0)
                return unreachable("no answer from the server within " + seconds(easy),
                                   "timed-out");
            if (loggedIn == 0)
                return unreachable(
                    "the server took the connection but did not answer within " + seconds(easy),
                    "timed-out");
            return unreachable("the server stopped answering (" + seconds(easy) + ")", "timed-out");
        }
        case CURLE_WEIRD_SERVER_REPLY:
            return unreachable("the server does not answer as an FTP server does");
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return unreachable("the server closed the connection");
        case CURLE_LOGIN_DENIED:
            return {PreflightVerdict::LoginRefused,
                    "the server refused the user name or the password", "login-refused"};
        case CURLE_REMOTE_ACCESS_DENIED:
            return {PreflightVerdict::FileMissing, "the server has no such folder for this account",
                    "file-missing"};
        case CURLE_REMOTE_FILE_NOT_FOUND:
            return {PreflightVerdict::FileMissing, "the server has no such file for this account",
                    "file-missing"};
        case CURLE_URL_MALFORMAT:
            return {PreflightVerdict::NotConfigured,
                    "ServerIP and FileName do not make an FTP address", "not-configured"};
        default:
            return unreachable(
                "the look-up failed (libcurl code " + std::to_string(int(code)) + ")", "failed");
    }
}
