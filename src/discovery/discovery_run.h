#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/message_box_service.h"
#include "discovery/discovery_sink.h"
#include "discovery/scan_progress.h"
#include "discovery/scan_settings.h"
#include "discovery/wake_signal.h"

// Everything one discovery run reads and writes, shared by the run's thread and the
// side that starts and stops it, so that either may outlive the other.
class DiscoveryRun {
public:
    DiscoveryRun(ScanSettings settings, std::vector<std::string> localInterfaces,
                 std::shared_ptr<DiscoverySink> sink,
                 std::shared_ptr<MessageBoxService> messageBoxes,
                 std::shared_ptr<ScanProgress> progress);

    const ScanSettings& settings() const { return m_settings; }
    const std::vector<std::string>& localInterfaces() const { return m_localInterfaces; }
    DiscoverySink& sink() { return *m_sink; }
    MessageBoxService& messageBoxes() { return *m_messageBoxes; }
    ScanProgress& progress() { return *m_progress; }

    // The listening flag; set when the run is created, cleared by requestStop().
    bool listening() const { return m_listening.load(); }
    // Clears the flag, abandons the sink and wakes every wait of the run.
    void requestStop();
    // Readable once a stop was requested: poll on it beside the sockets.
    int wakeFd() const { return m_wake.fd(); }

    void markEnded(int result);
    bool ended() const;
    int result() const;
    // True when the run ended within `limit`.
    bool waitEnded(std::chrono::milliseconds limit) const;
    void waitEnded() const;

private:
    ScanSettings m_settings;
    std::vector<std::string> m_localInterfaces;
    std::shared_ptr<DiscoverySink> m_sink;
    std::shared_ptr<MessageBoxService> m_messageBoxes;
    std::shared_ptr<ScanProgress> m_progress;
    std::atomic<bool> m_listening{true};
    WakeSignal m_wake;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_endedChanged;
    bool m_ended = false;
    int m_result = 0;
};
