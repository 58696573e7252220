#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/message_box_service.h"
#include "app/profile_file.h"
#include "discovery/scan_settings.h"
#include "inventory/device_inventory.h"
#include "inventory/fleet_recorder.h"
#include "inventory/fleet_store.h"
#include "inventory/product_type_versions.h"
#include "sweep/sweep_options.h"
#include "watch/fleet_metrics.h"
#include "watch/fleet_watch.h"

inline constexpr std::chrono::milliseconds kDefaultWatchEvery{30000};
// Every this many rounds (and the first) a unicast watch sweeps its whole range for new
// devices; the rounds between ask only the devices it knows.
inline constexpr unsigned kDefaultDiscoverEvery = 12;

struct WatchSessionOptions {
    ScanSettings settings;
    std::vector<std::string> localInterfaces;  // broadcast: the addresses to send from
    std::chrono::milliseconds every = kDefaultWatchEvery;
    FleetWatchOptions watch;
    std::optional<DeviceInventory> inventory;
    std::uint64_t rounds = 0;  // end after this many rounds; 0: until stopped
    // Unicast: the rounds 1, 1 + n, 1 + 2n, ... sweep the range, the others ask the known
    // devices' addresses only; 0 or 1: every round sweeps. A broadcast round is one
    // broadcast, which every device hears, whatever this says.
    unsigned discoverEvery = kDefaultDiscoverEvery;
    SweepOptions sweep;
    // The devices the fleet store knows: a device known online does not appear again, and
    // one that has not answered for offline-after rounds' time is offline at the end of the
    // first round that it leaves unanswered.
    std::vector<StoredDevice> known;
    // Each round's replies and offline calls go there, and the watch as a run of its own
    // (`run`, its start set when the watch starts); null: nothing is recorded.
    std::shared_ptr<FleetRecorder> recorder;
    std::optional<RunStart> run;
    // The product types' SwVer for korvadesk_device_outdated, read again each round.
    std::optional<ProfileFile> productTypes;
    // Whether the store's server takes the writes, and how many wait for it (a queued
    // store); none: no store metrics.
    std::function<StoreQueueStatus()> storeStatus;
};

// Where a session's events go; called on the thread that runs the session, with the
// watch as it is after them.
class WatchOutput {
public:
    virtual ~WatchOutput() = default;
    virtual void events(const std::vector<FleetEvent>& events, const FleetWatch& watch) = 0;
};

// A watch of the fleet: one discovery run whose listener stays open across rounds (every
// reply counts, also one that comes between two rounds), its requests sent again every
// `every`, the replies and the round ends fed to a FleetWatch. Metrics can be read from
// any thread while it runs.
class WatchSession {
public:
    explicit WatchSession(WatchSessionOptions options);
    ~WatchSession();
    WatchSession(const WatchSession&) = delete;
    WatchSession& operator=(const WatchSession&) = delete;

    // Runs until stopRequested() (asked every 50 ms), the set number of rounds, or a
    // failed discovery run. 0 when it ended by the first two, 1 when discovery could not
    // start or failed (its message went to messageBoxes).
    int run(WatchOutput& output, const std::shared_ptr<MessageBoxService>& messageBoxes,
            const std::function<bool()>& stopRequested);

    // The metrics as they are now; any thread.
    std::string metrics() const;
    // The devices as the watch knows them; not while run() runs.
    const FleetWatch& watch() const { return m_watch; }

private:
    class ReplyQueue;

    void emit(WatchOutput& output, std::vector<FleetEvent> events);
    void seedFromStore();
    void recordRound(const std::vector<FleetEvent>& events, std::int64_t run);
    // The addresses of the range that the watch knows a device on, for a round that asks
    // only them.
    std::vector<std::uint32_t> knownAddresses() const;

    WatchSessionOptions m_options;
    std::shared_ptr<ReplyQueue> m_replies;
    mutable std::mutex m_mutex;  // the watch and the totals, against metrics()
    FleetWatch m_watch;
    ScanTotals m_totals;
    WallClockAnchor m_clock;
    std::shared_ptr<const ProductTypeVersions> m_versions;
    std::vector<DeviceInfo> m_roundReplies;  // the replies of the current round
};
