#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "inventory/fleet_store.h"
#include "inventory/sqlite_handle.h"

// A store whose server may go away (PostgreSQL for many sites): while it cannot be
// reached, the writes wait in a queue on disk (an SQLite file of the writer's own) and go
// to the server in their order once it is back. Each queued write is one the server takes
// twice without a second effect (a run carries an id of the writer's making; a sighting
// already taken changes nothing), so a write lost between the server's commit and its
// answer, or a writer killed while it empties the queue, is written again harmlessly.
//
// Past its bound the queue drops the oldest rounds that only extend presence (every device
// as in the round before, no new device, no change), never a change, an offline call or a
// run, and says so once.

// Four hours of rounds every 5 s (a day of the default 30 s); a round of 1,000 devices
// takes about 100 KB in the queue.
inline constexpr std::size_t kDefaultStoreQueueBound = 2880;

struct StoreQueueOptions {
    std::string path;  // the queue's file; made 0600, never through a symbolic link
    std::size_t bound = kDefaultStoreQueueBound;  // writes held before presence rounds go
    // The server is tried again after firstRetry, then after twice as long each time it is
    // still away, at most lastRetry.
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds lastRetry{10000};
    // One line per event worth a word: the server gone, back, the bound reached.
    std::function<void(const std::string& line)> say;
};

struct StoreQueueStatus {
    bool up = true;           // the last write reached the server
    std::size_t length = 0;   // writes waiting in the queue
    std::uint64_t dropped = 0;  // presence rounds dropped past the bound, this process
    // The writes that reached the server at once (not from the queue): how long they
    // took, over the last kWriteTimesKept of them.
    double writeMedianSeconds = 0;
    double writeP99Seconds = 0;
    std::uint64_t writes = 0;      // every one of this process
    double writeSecondsSum = 0;
};

// $XDG_STATE_HOME/korvadesk/queue-SITE.db, the site's name spelled safe for a file name.
std::string DefaultStoreQueuePath(const std::string& site);

// A server that could not be reached when the writer started: opened by the first write
// that finds it (until then every write fails as one to a gone server does, and the reads
// find nothing). location names it in messages, site is the one the writes carry.
std::unique_ptr<FleetStore> MakeDeferredFleetStore(std::function<FleetStore::Opened()> open, std::string location,
                                                   std::string site);

class QueuedFleetStore final : public FleetStore {
public:
    // Null, with the reason in error, when the queue's file is refused or cannot be made.
    static std::unique_ptr<QueuedFleetStore> Open(std::unique_ptr<FleetStore> inner, StoreQueueOptions options,
                                                  std::string* error);
    ~QueuedFleetStore() override;

    // Any thread.
    StoreQueueStatus status() const;
    // Writes what the queue holds now, when the server takes it; true once it is empty.
    bool drain();

    bool recordSighting(const Sighting& sighting) override;
    // The id is the queue's own (the server's follows once the start is written).
    std::optional<std::int64_t> beginRun(const RunStart& run) override;
    bool recordTargets(std::int64_t runId, const std::vector<RunTarget>& targets) override;
    bool endRun(std::int64_t runId, StoreTime end, bool incomplete) override;
    bool prune(StoreTime now, int keepDays) override;
    bool markOffline(const std::vector<std::string>& keys, StoreTime time) override;
    bool markIncomplete(std::int64_t runId) override;
    bool batch(const std::function<bool(FleetStore&)>& work) override;
    // The operator's edits are not queued: they need the server now.
    bool forget(const std::string& key) override;
    bool importDevices(const std::vector<StoredDevice>& devices) override;

    const std::string& path() const override;
    const std::string& site() const override;
    void scopeReads(std::optional<std::string> site) override;
    bool readOnly() const override;
    std::string lastError() const override;
    bool connectionLost() const override;

    std::vector<StoredDevice> devices(const DeviceFilter& filter) const override;
    std::optional<StoredDevice> device(const std::string& keyOrAddress) const override;
    std::vector<StoredChange> changes(const std::string& key, StoreTime since) const override;
    std::vector<PresenceSpan> presence(const std::string& key, StoreTime since) const override;
    std::vector<StoredRun> runs(const std::string& key, StoreTime since) const override;
    std::optional<StoredRun> run(std::int64_t id) const override;

    // One write as the queue holds it.
    struct Op {
        int kind = 0;
        bool presence = false;  // may be dropped past the bound
        std::string body;
    };

private:
    struct RunEntry {
        RunStart start;
        std::int64_t storeId = 0;
    };
    // What the queue knows of a device, to tell a round that changes nothing.
    struct Known {
        std::string identity;  // every field but the up time
        std::int64_t upTime = 0;
        bool online = false;
    };

    QueuedFleetStore(std::unique_ptr<FleetStore> inner, StoreQueueOptions options, SqliteDb db);
    bool prepareQueue(std::string* error);
    void seedKnown();

    bool submit(std::vector<Op> ops);
    bool persist(const std::vector<Op>& ops);
    bool drainLocked();
    bool apply(FleetStore& store, const Op& op, std::map<std::int64_t, std::int64_t>& made);
    std::optional<std::int64_t> resolveRun(FleetStore& store, std::int64_t local,
                                           std::map<std::int64_t, std::int64_t>& made);
    void keepRunIds(const std::map<std::int64_t, std::int64_t>& made);
    bool classify(const Sighting& sighting);
    void noteOffline(const std::vector<std::string>& keys);
    void wentAway();
    bool retryDue() const;
    void say(const std::string& line) const;

    std::unique_ptr<FleetStore> m_inner;
    StoreQueueOptions m_options;
    SqliteDb m_db;

    mutable std::recursive_mutex m_mutex;
    bool m_collecting = false;
    std::vector<Op> m_collected;
    std::map<std::int64_t, RunEntry> m_runs;  // local id -> the run
    std::unordered_map<std::string, Known> m_known;
    std::vector<std::string> m_lastKeys;  // the last round's devices, sorted
    std::string m_lastError;

    std::chrono::steady_clock::time_point m_retryAt{};
    std::chrono::milliseconds m_backoff;
    bool m_saidAway = false;
    bool m_saidFull = false;
    bool m_saidOver = false;

    void noteWrite(double seconds);

    static constexpr std::size_t kWriteTimesKept = 1024;
    mutable std::mutex m_timesMutex;  // the times below, against status()
    std::vector<double> m_writeTimes;  // a ring of the last kWriteTimesKept
    std::uint64_t m_writes = 0;
    double m_writeSum = 0;

    std::atomic<bool> m_up{true};
    std::atomic<std::size_t> m_length{0};
    std::atomic<std::uint64_t> m_dropped{0};
};
