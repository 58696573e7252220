#include "preflight/ftp_file_check.h"

#include <algorithm>

#include "preflight/curl_handles.h"
#include "preflight/ftp_failure.h"

namespace {

using SteadyTime = std::chrono::steady_clock;

// The longest one wait of the loop lasts; libcurl's own timers shorten it.
constexpr int kPollMs = 1000;

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The server's replies come to the header function line by line; libcurl's own reading of
// the SIZE reply takes the digits at the line's end ("213 -5" is 5 bytes to it) and a number
// that overflows as 0, so the reply is read here.
struct SizeReplies {
    int seen = 0;
    std::string last;
};

size_t keepSizeReply(char* data, size_t size, size_t count, void* user) {
    const std::string_view line(data, size * count);
    if (line.size() >= 4 && line.substr(0, 3) == "213" && (line[3] == ' ' || line[3] == '-')) {
        auto* replies = static_cast<SizeReplies*>(user);
        ++replies->seen;
        replies->last.assign(line.substr(0, std::min<size_t>(line.size(), 200)));
    }
    return size * count;
}

long msUntil(SteadyTime::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyTime::now());
    return std::max<long>(0, long(left.count()));
}

// Runs one transfer of easy on multi to its end; std::nullopt when stopFd became readable
// first (the transfer is then dropped).
std::optional<CURLcode> runTransfer(CURLM* multi, CURL* easy, int stopFd) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
    std::optional<CURLcode> result;
    bool stopped = false;
    while (!result && !stopped) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                result = message->data.result;
        if (result) break;
        if (running == 0) {
            result = CURLE_FAILED_INIT;
            break;
        }
        curl_waitfd stop{stopFd, CURL_WAIT_POLLIN, 0};
        curl_multi_poll(multi, stopFd >= 0 ? &stop : nullptr, stopFd >= 0 ? 1u : 0u, kPollMs,
                        nullptr);
        if (stopFd >= 0 && (stop.revents & CURL_WAIT_POLLIN)) stopped = true;
    }
    curl_multi_remove_handle(multi, easy);
    if (stopped) return std::nullopt;
    return result;
}

FtpFileCheck verdict(PreflightVerdict verdict, std::string detail) {
    FtpFileCheck check;
    check.verdict = verdict;
    check.detail = std::move(detail);
    return check;
}

FtpFileCheck failure(CURL* easy, CURLcode code) {
    FtpFailure described = DescribeFtpFailure(easy, code);
    return verdict(described.verdict, std::move(described.detail));
}

FtpFileCheck stoppedCheck() {
    FtpFileCheck check;
    check.stopped = true;
    check.detail = "stopped";
    return check;
}

constexpr char kFolderNotFile[] = "FileName names a folder on the server, not a file";

}  // namespace

std::optional<std::uint64_t> ParseFtpSizeReply(std::string_view line) {
    if (line.ends_with("\r\n"))
        line.remove_suffix(2);
    else if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (!line.starts_with("213 ")) return std::nullopt;
    const std::string_view digits = line.substr(4);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

FtpFileCheck CheckFtpFile(const FtpFileRequest& request, const FtpCheckBounds& bounds, int stopFd) {
    EnsureCurlLibrary();
    const auto deadline = SteadyTime::now() + bounds.whole;
    CurlMulti multi(curl_multi_init());
    CurlEasy easy(curl_easy_init());
    if (!multi || !easy)
        return verdict(PreflightVerdict::Unreachable, "the FTP library could not start");
    CURL* handle = easy.get();
    SetQuietFtpOptions(handle);
    curl_easy_setopt(handle, CURLOPT_USERNAME, request.userName.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, request.password.c_str());
    // SIZE on the control connection, no data connection.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
    SizeReplies sizeReplies;
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, keepSizeReply);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sizeReplies);

    // Both look-ups share one connection and one login, and the bounds.
    const std::string url = FtpFileUrl(request.server, request.port, request.fileName);
    auto lookUp = [&](const std::string& address) -> std::optional<CURLcode> {
        const long left = msUntil(deadline);
        if (left == 0) return CURLE_OPERATION_TIMEDOUT;
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, left);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         std::min<long>(left, long(bounds.connect.count())));
        return runTransfer(multi.get(), handle, stopFd);
    };

    const std::optional<CURLcode> file = lookUp(url);
    if (!file) return stoppedCheck();
    if (*file != CURLE_OK && *file != CURLE_REMOTE_FILE_NOT_FOUND) return failure(handle, *file);
    FtpFileCheck result;
    if (*file == CURLE_OK) {
        if (sizeReplies.seen == 0) {
            result.verdict = PreflightVerdict::Ok;
            result.detail = "the server does not tell the file's size";
        } else if (const auto length = ParseFtpSizeReply(sizeReplies.last);
                   length && sizeReplies.seen == 1) {
            result.verdict = PreflightVerdict::Ok;
            result.size = *length;
            result.detail = std::to_string(*length) + " bytes";
        } else {
            return verdict(PreflightVerdict::Unreachable,
                           "the server's answer to SIZE is no byte count");
        }
    } else {
        result = failure(handle, *file);
    }

    // Most servers answer SIZE for regular files only, but not all: a folder of that name
    // is entered with a trailing "/", which no file allows.
    const std::optional<CURLcode> folder = lookUp(url + "/");
    if (!folder) return stoppedCheck();
    if (*folder == CURLE_OK) return verdict(PreflightVerdict::FileMissing, kFolderNotFile);
    if (result.verdict == PreflightVerdict::Ok && *folder != CURLE_REMOTE_ACCESS_DENIED)
        return failure(handle, *folder);
    return result;
}
