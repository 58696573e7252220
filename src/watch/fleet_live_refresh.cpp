/*
 * Runs a fleet watch on a detached thread and, after each round, turns the store's devices into
 * rows for a callback. The thread loops over watchOnce, and one pass is one WatchSession with the
 * settings read at its start. RowsAfterRounds takes that session's events; once it finds the
 * settings changed, the session is told to end and the loop begins another pass. The thread and
 * the FleetLiveRefresh object share one State: the atomic stopping flag asks for the end, and
 * finished, kept under the mutex, reports it.
 */
#include "watch/fleet_live_refresh.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "discovery/local_interfaces.h"
#include "discovery/scan_settings_store.h"
#include "inventory/product_type_versions.h"
#include "inventory/run_origin.h"
#include "sweep/neighbour_sweep_setting.h"
#include "watch/watch_session.h"

namespace {

// Decides whether a running watch starts again, so a scan setting that has to restart it must be
// compared here.
bool SameSettings(const ScanSettings& a, const ScanSettings& b) {
    return a.broadcast == b.broadcast && a.unicast == b.unicast && a.StartIP == b.StartIP &&
           a.EndIP == b.EndIP && a.LOCALIP_INTERFACE == b.LOCALIP_INTERFACE;
}

// What the main window starts from before it reads the section: broadcast.
ScanSettings ReadScanSettings(const ProfileFile& setup) {
    return ScanSettingsStore(setup).load(ScanSettings{});
}

// A broadcast watch without an interface and with every at 2500 ms gives "mode=broadcast
// every=2.5"; %g drops trailing zeros, so 30000 ms reads 30.
std::string RunWords(const ScanSettings& s, std::chrono::milliseconds every) {
    std::string words = s.unicast == 1 ? "mode=unicast start=" + s.StartIP + " end=" + s.EndIP
                                       : std::string("mode=broadcast");
    if (!s.LOCALIP_INTERFACE.empty()) words += " interface=" + s.LOCALIP_INTERFACE;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " every=%g",
                  std::chrono::duration<double>(every).count());
    return words + seconds;
}

}  // namespace

struct FleetLiveRefresh::State {
    State(FleetLiveRefreshOptions o, Callbacks c, std::shared_ptr<MessageBoxService> boxes)
        : options(std::move(o)), callbacks(std::move(c)), messageBoxes(std::move(boxes)) {}

    FleetLiveRefreshOptions options;
    Callbacks callbacks;
    std::shared_ptr<MessageBoxService> messageBoxes;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    bool finished = false;

    void run();
    // One watch with the settings as they are now; false when discovery failed.
    bool watchOnce();
    void finish() {
        {
            // Set under the mutex, so a waiter cannot test the flag and then miss the
            // notification. It never goes back to false, so later waits return at once.
            std::lock_guard lock(mutex);
            finished = true;
        }
        ended.notify_all();
    }
};

namespace {

// The session's events: at each round's end the store's devices go to the window as rows.
class RowsAfterRounds final : public WatchOutput {
public:
    // Options, callbacks, recorder and store are kept by reference or pointer and must outlive
    // this object. A null store means no rows, while the settings are still checked.
    RowsAfterRounds(const FleetLiveRefreshOptions& options,
                    const FleetLiveRefresh::Callbacks& callbacks, FleetRecorder& recorder,
                    const FleetStore* store, ScanSettings settings, int arpRate)
        : m_options(options),
          m_callbacks(callbacks),
          m_recorder(recorder),
          m_store(store),
          m_settings(std::move(settings)),
          m_arpRate(arpRate) {}

    void events(const std::vector<FleetEvent>& events, const FleetWatch&) override {
        for (const FleetEvent& e : events)
            if (e.type == FleetEventType::Round) roundEnded(e.round);
    }

    // The scan settings changed since the watch started: it starts again with them.
    bool settingsChanged() const { return m_settingsChanged; }

private:
    void roundEnded(std::uint64_t round) {
        const ProfileFile setup = m_options.setup.snapshot();
        // The file's ARP rate counts only while the options leave it at 0; a rate fixed there
        // overrides the file, so an edit would change nothing. This check stands before the return
        // below so that a restart works without a store or a round callback too.
        if (!SameSettings(ReadScanSettings(setup), m_settings) ||
            (m_options.sweep.arpRate == 0 && ReadArpRateSetting(setup) != m_arpRate))
            m_settingsChanged = true;
        if (!m_store || !m_callbacks.round) return;
        // The round's sighting and offline calls are queued: read once they are written.
        m_recorder.flush();
        // Built from the snapshot taken this round, so an edited SwVer shows in the next rows
        // without a restart.
        const ProductTypeVersions versions(setup);
        FleetRefreshRound done;
        done.rows =
            std::make_shared<const FleetRows>(m_store->devices({}), versions, m_options.words);
        done.round = round;
        m_callbacks.round(std::move(done));
    }

    const FleetLiveRefreshOptions& m_options;
    const FleetLiveRefresh::Callbacks& m_callbacks;
    FleetRecorder& m_recorder;
    const FleetStore* m_store;
    ScanSettings m_settings;
    int m_arpRate;
    bool m_settingsChanged = false;
};

}  // namespace

bool FleetLiveRefresh::State::watchOnce() {
    const ProfileFile setup = options.setup.snapshot();
    WatchSessionOptions watch;
    watch.settings = ReadScanSettings(setup);
    // Any value but 1 is treated as broadcast, as in RunWords. The addresses are fetched anew for
    // each watch.
    if (watch.settings.unicast != 1) {
        if (options.localInterfaces)
            watch.localInterfaces = options.localInterfaces();
        else
            ListLocalAddresses(watch.localInterfaces);
    }
    watch.every = options.every;
    watch.sweep = options.sweep;
    // Only the copy is filled in: options.sweep keeps its 0, which tells roundEnded that the
    // file's rate is in force.
    if (watch.sweep.arpRate == 0) watch.sweep.arpRate = ReadArpRateSetting(setup);
    watch.sweep.portOfItsOwn = true;
    const int arpRate = watch.sweep.arpRate;

    auto warn = [this](const std::string& line) {
        if (callbacks.message) callbacks.message(line);
    };
    OpenedRecorder opened = OpenFleetRecorder(options.choice, warn, &watch.known);
    if (!opened.message.empty()) warn(opened.message);
    // Reads on a connection of this thread's own; the recorder's belongs to its thread.
    FleetStore::Opened reading = OpenFleetStoreForReading(options.choice);
    watch.recorder = opened.recorder;
    watch.run = LocalRunStart(RunKind::Watch);
    watch.run->scanSettings = RunWords(watch.settings, options.every);
    watch.productTypes = options.setup;

    // Must be built before the session, because watch is moved into it and the settings are copied
    // from it here.
    RowsAfterRounds output(options, callbacks, *opened.recorder, reading.store.get(),
                           watch.settings, arpRate);
    WatchSession session(std::move(watch));
    // Either reason ends the session; run() then looks at stopping again to tell a stop from a
    // restart.
    const int result = session.run(output, messageBoxes, [this, &output] {
        return stopping.load() || output.settingsChanged();
    });
    return result == 0;
}

void FleetLiveRefresh::State::run() {
    while (!stopping.load()) {
        if (!watchOnce()) {
            // A failure while stopping is not reported, and any failure ends the loop instead of
            // trying again.
            if (!stopping.load() && callbacks.failed) callbacks.failed();
            break;
        }
    }
    finish();
}

FleetLiveRefresh::FleetLiveRefresh(FleetLiveRefreshOptions options, Callbacks callbacks,
                                   std::shared_ptr<MessageBoxService> messageBoxes)
    : m_state(std::make_shared<State>(std::move(options), std::move(callbacks),
                                      std::move(messageBoxes))) {
    // The thread holds its own reference to State, which keeps the options and callbacks alive
    // even when the destructor has stopped waiting.
    std::thread([state = m_state] { state->run(); }).detach();
}

FleetLiveRefresh::~FleetLiveRefresh() {
    stop();
    waitFinished(kJoinLimit);
}

void FleetLiveRefresh::stop() {
    m_state->stopping = true;
}

bool FleetLiveRefresh::waitFinished(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_state->mutex);
    // The predicate is tested before sleeping and after each wake-up, so a limit of zero just asks
    // and a spurious wake-up does not count as the end.
    return m_state->ended.wait_for(lock, limit, [this] { return m_state->finished; });
}
