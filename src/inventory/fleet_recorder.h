#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inventory/fleet_store.h"

// Writes to the store off the caller's thread, in batched transactions, so that a scan or
// a batch never waits on the disk. A write that fails marks its run incomplete and says so
// once through `warn` (called on the recorder's thread; the window hands it on). A recorder
// without a store (recording off, or the file refused) takes every call and writes nothing.
class FleetRecorder {
public:
    using Warn = std::function<void(const std::string& line)>;

    // store may be null: a recorder that records nothing.
    FleetRecorder(std::shared_ptr<FleetStore> store, Warn warn);
    // Writes what is queued, then stops its thread.
    ~FleetRecorder();

    FleetRecorder(const FleetRecorder&) = delete;
    FleetRecorder& operator=(const FleetRecorder&) = delete;

    bool recording() const;

    // run: the recorder's id of the run the sighting belongs to (0: none); a sighting that
    // cannot be written marks it incomplete.
    void sighting(Sighting sighting, std::int64_t run = 0);
    // The watcher's verdict after its rounds: these devices are offline (FleetStore::markOffline).
    void offline(std::vector<std::string> keys, StoreTime time);
    // Changes, presence and runs older than keepDays before now go (FleetStore::prune).
    void prune(StoreTime now, int keepDays);
    // Run ids are the recorder's own, valid at once; the store's id follows on write.
    std::int64_t beginRun(RunStart run);
    void target(std::int64_t run, RunTarget target);
    void endRun(std::int64_t run, StoreTime end);

    // Blocks until everything queued before it is written (or has failed).
    void flush();
    // The store id of a run once written (0 before, or when it could not be written).
    std::int64_t storedRunId(std::int64_t run) const;
    // Whether some record of the run was lost (a failed write, a full queue).
    bool incomplete(std::int64_t run) const;
    // The store written to (null when recording nothing), for reads.
    std::shared_ptr<FleetStore> store() const;

    // Calls queued beyond this many are dropped (and their run marked incomplete), so that
    // a stalled disk never holds up the caller or fills its memory.
    static constexpr std::size_t kQueueBound = 262144;

private:
    struct State;
    std::shared_ptr<State> state_;
};
