#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/message_box_service.h"
#include "app/worker_thread.h"
#include "discovery/discovery_run.h"
#include "discovery/discovery_sink.h"
#include "discovery/scan_progress.h"
#include "discovery/scan_settings.h"
#include "sweep/sweep_options.h"

// Runs discovery (Udp_Listen) on its own thread, one run at a time.
//
// Usage from the window: empty the list, the pane and the DeviceTable, then call
// start() with a fresh sink (a sink that has been abandoned stays abandoned). The run
// keeps listening until stop(), abandon(), the next start() or, in unicast mode, a
// failed receive. Output goes to the sink (pane lines, add-device) and to the message
// box service; both are called on the run's thread. A box that waits for the window's
// thread must also give up once the sink is abandoned (hand both through the same
// abandonable hand-off): else stop() cannot end a run that waits in a box. The engine's
// own calls belong to one thread (the window's). A run does not empty the DeviceTable
// itself: its caller does, together with the list, before start().
class DiscoveryEngine {
public:
    DiscoveryEngine();
    // Lets a still running run go as abandon() does; never waits.
    ~DiscoveryEngine();

    DiscoveryEngine(const DiscoveryEngine&) = delete;
    DiscoveryEngine& operator=(const DiscoveryEngine&) = delete;

    // Stops (and waits for) the previous run first. In unicast mode with an empty scan
    // interface it shows "Please set local IP interface in the unicast mode." and starts
    // nothing (returns false). Otherwise resets progress() and starts a run on its own
    // thread; returns true.
    bool start(const ScanSettings& settings, std::vector<std::string> localInterfaces,
               std::shared_ptr<DiscoverySink> sink,
               std::shared_ptr<MessageBoxService> messageBoxes);

    // Clears the listening flag, abandons the run's sink (so hand-offs return at once),
    // wakes the run wherever it waits and waits until it has ended, at most `limit`.
    // Returns true when no run is left running. Safe to call when nothing runs.
    bool stop(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // At exit: tells the run to stop and lets it go without waiting. The run holds shared
    // ownership of everything it still uses and ends by itself within a short time.
    void abandon();

    // True from start() until the run's thread has finished.
    bool running() const;

    // The unicast sweep's progress of the current or last run. The object stays the
    // same for the engine's whole life; start() resets its values.
    const ScanProgress& progress() const { return *m_progress; }

    // How unicast sweeps of later runs use the host (benchmarks and tests; the defaults
    // are the application's).
    void setSweepOptions(SweepOptions options) { m_sweepOptions = std::move(options); }

    // Listens for `window` counted from the moment every request of the current run is
    // out (the sweep's last request, or the broadcast requests), so that a long sweep is
    // not cut short by a listening time that began with the run. Returns earlier when
    // the run ends or cancelled() (asked every 50 ms) says so.
    void listenAfterRequests(std::chrono::milliseconds window,
                             const std::function<bool()>& cancelled = {}) const;

    // A watch's next round: the current run sends its requests once more on the sockets
    // it listens on (progress().sweeps_out counts the sweeps that are out). False when no
    // run is running.
    bool sweepAgain();
    // As sweepAgain(), but in unicast mode the round asks only these addresses (those of
    // the range; numbers as AddressToNumber gives them), without the ARP phase. A broadcast
    // run sends its broadcast requests as for sweepAgain().
    bool askAgain(std::vector<std::uint32_t> addresses);

    // Udp_Listen's result of the last run: 0 when it ended normally (also when it was
    // stopped), -1 when a step failed; std::nullopt while it runs or before any run.
    std::optional<int> lastResult() const;

private:
    std::shared_ptr<ScanProgress> m_progress;
    SweepOptions m_sweepOptions;
    WorkerThread m_worker;
    std::shared_ptr<DiscoveryRun> m_run;
};
