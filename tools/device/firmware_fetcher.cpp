#include "firmware_fetcher.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "app/write_all.h"
#include "preflight/curl_handles.h"
#include "preflight/ftp_failure.h"

namespace kvdevice {

namespace {

constexpr long kConnectTimeoutMs = 5000;
// A download that moves less than a byte a second for this long has stalled.
constexpr long kStallSeconds = 30;
constexpr int kPollMs = 1000;
// Chunks of a paced download: small enough for an even pace, as libcurl reads them.
constexpr long kMinPacedChunk = 1024;
constexpr long kMaxPacedChunk = 16384;

using SteadyTime = std::chrono::steady_clock;

struct Transfer {
    FetchJob job;
    CurlEasy easy;
    UniqueFd file;
    crypto_hash_sha256_state hash{};
    std::uint64_t bytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    // A paced download holds each chunk back until its time has come.
    SteadyTime::time_point started = SteadyTime::now();
    bool paused = false;
    SteadyTime::time_point resumeAt{};
};

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (const std::uint64_t rate = transfer->job.maxBytesPerSecond; rate > 0) {
        // libcurl hands the same chunk again once the transfer is resumed.
        const auto due = transfer->started +
                         std::chrono::microseconds((transfer->bytes + length) * 1000000 / rate);
        if (SteadyTime::now() < due) {
            transfer->paused = true;
            transfer->resumeAt = due;
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    if (transfer->bytes + length > FirmwareFetcher::kMaxBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    crypto_hash_sha256_update(&transfer->hash, reinterpret_cast<const unsigned char*>(data),
                              length);
    if (transfer->file && !WriteAll(transfer->file.get(), std::string_view(data, length))) {
        transfer->writeFailed = true;
        return 0;
    }
    transfer->bytes += length;
    return length;
}

std::string hex(const unsigned char* bytes, std::size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

std::unique_ptr<Transfer> makeTransfer(FetchJob job) {
    auto transfer = std::make_unique<Transfer>();
    transfer->job = std::move(job);
    transfer->easy.reset(curl_easy_init());
    if (!transfer->easy) return nullptr;
    crypto_hash_sha256_init(&transfer->hash);
    const FetchJob& j = transfer->job;
    if (!j.savePath.empty()) {
        const std::string part = j.savePath + ".part";
        transfer->file.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!transfer->file) transfer->writeFailed = true;
    }
    CURL* easy = transfer->easy.get();
    SetQuietFtpOptions(easy);
    curl_easy_setopt(easy, CURLOPT_URL, j.url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERNAME, j.userName.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, j.password.c_str());
    if (!j.localAddress.empty()) {
        const std::string interface = "host!" + j.localAddress;
        curl_easy_setopt(easy, CURLOPT_INTERFACE, interface.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    if (j.maxBytesPerSecond > 0)
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                         std::clamp(long(j.maxBytesPerSecond / 8), kMinPacedChunk, kMaxPacedChunk));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    return transfer;
}

FetchOutcome finish(Transfer& transfer, CURLcode code) {
    FetchOutcome outcome;
    outcome.device = transfer.job.device;
    outcome.number = transfer.job.number;
    outcome.bytes = transfer.bytes;
    transfer.file.reset();
    const std::string part = transfer.job.savePath + ".part";
    if (code == CURLE_OK && !transfer.writeFailed) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&transfer.hash, digest);
        outcome.ok = true;
        outcome.sha256 = hex(digest, sizeof digest);
        if (!transfer.job.savePath.empty() &&
            std::rename(part.c_str(), transfer.job.savePath.c_str()) != 0)
            std::perror("korvadesk-device: cannot keep a download");
        return outcome;
    }
    if (transfer.tooLarge)
        outcome.reason = "too-large";
    else if (transfer.writeFailed)
        outcome.reason = "record-failed";
    else
        outcome.reason = DescribeFtpFailure(transfer.easy.get(), code).reason;
    if (!transfer.job.savePath.empty()) std::remove(part.c_str());
    return outcome;
}

}  // namespace

FirmwareFetcher::FirmwareFetcher() = default;

FirmwareFetcher::~FirmwareFetcher() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    wake();
    m_thread.join();
}

bool FirmwareFetcher::start() {
    EnsureCurlLibrary();
    if (sodium_init() < 0) return false;
    m_ready.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!m_ready) return false;
    m_thread = std::thread([this] { loop(); });
    return true;
}

void FirmwareFetcher::wake() {
    std::lock_guard lock(m_mutex);
    if (m_multi) curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

void FirmwareFetcher::add(FetchJob job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    wake();
}

std::vector<FetchOutcome> FirmwareFetcher::takeFinished() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = ::read(m_ready.get(), &count, sizeof count);
    std::lock_guard lock(m_mutex);
    return std::exchange(m_finished, {});
}

void FirmwareFetcher::loop() {
    CurlMulti multi(curl_multi_init());
    if (!multi) {
        std::fprintf(stderr, "korvadesk-device: the FTP library could not start\n");
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_multi = multi.get();
    }
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
    while (!m_stop) {
        std::vector<FetchJob> jobs;
        {
            std::lock_guard lock(m_mutex);
            jobs.swap(m_jobs);
        }
        std::vector<FetchOutcome> done;
        for (FetchJob& job : jobs) {
            const std::size_t device = job.device;
            const unsigned number = job.number;
            std::unique_ptr<Transfer> transfer = makeTransfer(std::move(job));
            if (!transfer || curl_multi_add_handle(multi.get(), transfer->easy.get()) != CURLM_OK) {
                done.push_back({device, number, false, "failed", 0, {}});
                continue;
            }
            transfers.emplace(transfer->easy.get(), std::move(transfer));
        }
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            const auto found = transfers.find(message->easy_handle);
            if (found == transfers.end()) continue;
            curl_multi_remove_handle(multi.get(), found->first);
            done.push_back(finish(*found->second, message->data.result));
            transfers.erase(found);
        }
        if (!done.empty()) {
            {
                std::lock_guard lock(m_mutex);
                for (FetchOutcome& outcome : done) m_finished.push_back(std::move(outcome));
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t signalled = ::write(m_ready.get(), &one, sizeof one);
        }
        // Paced downloads whose time has come go on; the next one due bounds the wait.
        int waitMs = kPollMs;
        const auto now = SteadyTime::now();
        for (auto& [easy, transfer] : transfers) {
            if (!transfer->paused) continue;
            if (transfer->resumeAt <= now) {
                transfer->paused = false;
                curl_easy_pause(easy, CURLPAUSE_CONT);
                waitMs = 0;
            } else {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(transfer->resumeAt - now);
                waitMs = std::min(waitMs, int(left.count()));
            }
        }
        curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
    }
    for (auto& [easy, transfer] : transfers) {
        curl_multi_remove_handle(multi.get(), easy);
        if (!transfer->job.savePath.empty())
            std::remove((transfer->job.savePath + ".part").c_str());
    }
    transfers.clear();
    std::lock_guard lock(m_mutex);
    m_multi = nullptr;
}

}  // namespace kvdevice
