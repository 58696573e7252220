#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/message_box_service.h"
#include "app/worker_run.h"
#include "discovery/discovery_sink.h"
#include "discovery/scan_progress.h"
#include "discovery/scan_settings.h"
#include "sweep/sweep_options.h"
#include "discovery/sweep_request.h"

// Everything one discovery run reads and writes, shared by the run's thread and the
// side that starts and stops it, so that either may outlive the other.
class DiscoveryRun final : public WorkerRun {
public:
    DiscoveryRun(ScanSettings settings, std::vector<std::string> localInterfaces,
                 std::shared_ptr<DiscoverySink> sink,
                 std::shared_ptr<MessageBoxService> messageBoxes,
                 std::shared_ptr<ScanProgress> progress, SweepOptions sweepOptions = {});

    const ScanSettings& settings() const { return m_settings; }
    const std::vector<std::string>& localInterfaces() const { return m_localInterfaces; }
    DiscoverySink& sink() { return *m_sink; }
    MessageBoxService& messageBoxes() { return *m_messageBoxes; }
    ScanProgress& progress() { return *m_progress; }
    const SweepOptions& sweepOptions() const { return m_sweepOptions; }

    // The listening flag; set when the run is created, cleared by requestStop(), which
    // also abandons the sink and wakes every wait of the run.
    bool listening() const { return !stopRequested(); }

    // A watch's next round: the listener sends the run's requests once more on the same
    // sockets and keeps listening, so that no reply falls between two rounds. Requests
    // made while a sweep is still sending are answered by one more sweep after it.
    void requestSweep();
    // As requestSweep(), but a unicast run asks only these addresses (numbers as
    // AddressToNumber gives them); a whole sweep asked for before it is taken wins.
    void requestAsk(std::vector<std::uint32_t> addresses);
    // Readable while a sweep request waits; takeSweepRequest() clears it.
    int sweepRequestFd() const { return m_sweepRequest.fd(); }
    // True when a request waited; `only` then holds the addresses of an ask, and is empty
    // for a whole sweep.
    bool takeSweepRequest(std::optional<std::vector<std::uint32_t>>* only = nullptr);

private:
    void onStopRequested() override;

    ScanSettings m_settings;
    std::vector<std::string> m_localInterfaces;
    std::shared_ptr<DiscoverySink> m_sink;
    std::shared_ptr<MessageBoxService> m_messageBoxes;
    std::shared_ptr<ScanProgress> m_progress;
    SweepOptions m_sweepOptions;
    SweepRequest m_sweepRequest;
    std::mutex m_askMutex;
    bool m_wholeSweepAsked = false;
    std::optional<std::vector<std::uint32_t>> m_ask;
};
