#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/unique_fd.h"

namespace kvdevice {

// One firmware download a device makes after an upgrade configuration.
struct FetchJob {
    std::size_t device = 0;
    unsigned number = 0;  // the upgrade connection that asked for it
    std::string url;
    std::string userName;
    std::string password;
    std::string localAddress;             // the device's own address: the downloads' source
    std::uint64_t maxBytesPerSecond = 0;  // 0: as fast as it comes
    std::string savePath;                 // where the bytes go (via savePath.part); empty: nowhere
};

struct FetchOutcome {
    std::size_t device = 0;
    unsigned number = 0;
    bool ok = false;
    // When not ok: unreachable, login-refused, file-missing, timed-out, too-large,
    // record-failed or failed.
    std::string reason;
    std::uint64_t bytes = 0;
    std::string sha256;  // lower-case hex of the bytes, when ok
};

// Downloads over FTP with libcurl on one thread of its own, any number at once, so that the
// devices' event loop never blocks; finished downloads wait in takeFinished(), and readyFd()
// becomes readable when there are some.
class FirmwareFetcher {
public:
    FirmwareFetcher();
    // Drops downloads still running and ends the thread.
    ~FirmwareFetcher();
    FirmwareFetcher(const FirmwareFetcher&) = delete;
    FirmwareFetcher& operator=(const FirmwareFetcher&) = delete;

    // Starts the thread; false when it cannot.
    bool start();
    void add(FetchJob job);
    std::vector<FetchOutcome> takeFinished();
    int readyFd() const { return m_ready.get(); }

    // Downloads larger than this fail as too-large: no firmware is anywhere near it.
    static constexpr std::uint64_t kMaxBytes = std::uint64_t(512) << 20;

private:
    void loop();
    void wake();

    UniqueFd m_ready;  // an eventfd
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    void* m_multi = nullptr;  // the thread's multi handle while it runs, for the wake-up
    std::vector<FetchJob> m_jobs;
    std::vector<FetchOutcome> m_finished;
};

}  // namespace kvdevice
