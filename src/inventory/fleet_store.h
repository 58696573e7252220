#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "discovery/device_info.h"

// The fleet's memory: every device ever seen, what changed, when it was present, and
// every run. One SQLite file shared by the window, the CLI and the watcher, or one
// PostgreSQL database shared by the watchers of many sites. No Qt.
//
// Times are whole seconds since the epoch (UTC), handed in by the caller so that tests
// drive the rules with a clock of their own.
using StoreTime = std::int64_t;

enum class StoredState { New, Online, Offline };
// "new", "online", "offline"
const char* StoredStateName(StoredState state);

// One device as the store keeps it, keyed by MAC address; a reply without a MAC is kept
// by its address (keyedByAddress) until one comes.
struct StoredDevice {
    std::string key;  // the MAC address as the device gives it, or the IP address
    bool keyedByAddress = false;
    DeviceInfo identity;  // every field of the last reply; ip_address is the last address
    StoreTime firstSeen = 0;
    StoreTime lastSeen = 0;
    StoredState state = StoredState::New;
    StoreTime offlineSince = 0;  // the last sighting, when state is Offline
    std::string site;  // where it was seen: a MAC is unique per site
};

// What changed on one device: "address", "sw_version", "product_type", "model",
// "serial_number", "reboot" (the up time fell short of the last one plus the seconds
// between by more than a margin; old/new are the up times), and "state" (old/new are
// "", "new", "online", "offline": first sighting, gone, back).
struct StoredChange {
    StoreTime time = 0;
    std::string key;
    std::string field;
    std::string oldValue;
    std::string newValue;
    std::string site;
};

// A device's presence as runs of rounds: present from `from` to `to`, one row per run.
struct PresenceSpan {
    std::string key;
    StoreTime from = 0;
    StoreTime to = 0;
    std::string site;
};

enum class RunKind { Upgrade, Batch, Verification, Reset, Scan, Watch, Rollout };
// "upgrade", "batch", "verification", "reset", "scan", "watch", "rollout"
const char* RunKindName(RunKind kind);
// The last kind, for readers that take a kind back from its number.
inline constexpr RunKind kLastRunKind = RunKind::Rollout;

// What a run was started with. Never the password.
struct RunStart {
    RunKind kind = RunKind::Scan;
    StoreTime start = 0;
    std::string user;  // the local user and host that ran it
    std::string host;
    std::string scanSettings;   // the scan settings used, as "key=value" words
    std::string batchSettings;  // the batch settings used, as "key=value" words
    std::string productType;    // with its SwVer, FTP server and file, where one applies
    std::string swVersion;
    std::string ftpServer;
    std::string ftpFile;
    // Made by the writer (empty: none): a beginRun with an id already stored returns that
    // run instead of making another.
    std::string clientId;
};

// One target of a run: the line the window shows, its status code, the verdict of
// verification where there was one, the versions before and after, and the seconds.
struct RunTarget {
    std::string address;
    std::string key;  // the device's MAC where known
    std::string line;
    std::string status;
    std::string verdict;
    std::string versionBefore;
    std::string versionAfter;
    double seconds = 0;
};

struct StoredRun {
    std::int64_t id = 0;
    RunStart started;
    StoreTime end = 0;     // 0 while it runs (or when its writer was killed)
    bool incomplete = false;  // some of its records could not be written
    std::vector<RunTarget> targets;  // filled by FleetStore::run(id) only
    std::size_t targetCount = 0;
    std::string site;
};

// Which part of the fleet one discovery covered: a device known to the store there that
// did not answer goes offline. A broadcast covers the subnets of the interfaces it left
// from; a unicast sweep its range. Addresses in host byte order, both ends included.
struct DiscoveryCoverage {
    struct Range {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
    };
    std::vector<Range> ranges;
};

// One scan or one watch round as the store takes it.
struct Sighting {
    StoreTime time = 0;
    std::vector<DeviceInfo> replies;  // ip_address filled in
    DiscoveryCoverage coverage;
    // The watcher decides offline itself after its rounds; a scan lets the store decide.
    bool markSilentOffline = true;
};

struct StoreOpenOptions {
    StoreOpenOptions(std::string path_ = {}, bool readOnly_ = false, std::string site_ = {})
        : path(std::move(path_)), readOnly(readOnly_), site(std::move(site_)) {}

    // A file, or a PostgreSQL database: a libpq URI (postgresql://...) or its key=value
    // words (service=NAME). Empty: DefaultFleetStorePath().
    std::string path;
    bool readOnly = false;
    // The site every write carries; empty: DefaultSiteName().
    std::string site;
};

// The host's name: the site of a program that is given none.
std::string DefaultSiteName();

// $XDG_STATE_HOME/korvadesk/fleet.db (~/.local/state/korvadesk/fleet.db).
std::string DefaultFleetStorePath();

// Queries over what the store holds, for the CLI and the window.
struct DeviceFilter {
    std::optional<StoredState> state;  // none: all
    std::optional<std::string> productType;
};

enum class HistoryKind { Change, Run, Presence };

class FleetStore {
public:
    // Opens (creating it, mode 0600, never through a symbolic link) or migrates the file.
    // A file of a newer schema opens read-only with `message` saying so; a file that is
    // not a database, or is corrupt, is never touched: store is null and `message` names
    // the file and why.
    struct Opened {
        std::unique_ptr<FleetStore> store;
        std::string message;  // empty when all is well
        bool readOnly = false;
        int schemaBefore = -1;  // the schema found before this open updated it (0: none)
        bool unreachable = false;  // a server that could not be reached (it may be later)
    };
    static Opened Open(const StoreOpenOptions& options);

    virtual ~FleetStore() = default;

    // Writes; each is one transaction. A write that fails (full disk, locked past the
    // busy timeout) returns false and leaves the store as it was.
    virtual bool recordSighting(const Sighting& sighting) = 0;
    virtual std::optional<std::int64_t> beginRun(const RunStart& run) = 0;
    virtual bool recordTargets(std::int64_t runId, const std::vector<RunTarget>& targets) = 0;
    virtual bool endRun(std::int64_t runId, StoreTime end, bool incomplete) = 0;
    virtual bool forget(const std::string& key) = 0;
    // Takes devices moved from another machine, all or none in one transaction: a device
    // already known keeps its history and takes the imported identity, state and times
    // where they are later than its own.
    virtual bool importDevices(const std::vector<StoredDevice>& devices) = 0;
    // Removes changes, presence and runs older than keepDays before now (a device's latest
    // span stays: it holds its last sighting).
    virtual bool prune(StoreTime now, int keepDays) = 0;
    // Devices the caller found gone (the watcher, after its rounds): offline since their
    // last sighting, a "state" change at time. Unknown keys and offline devices are skipped.
    virtual bool markOffline(const std::vector<std::string>& keys, StoreTime time) = 0;
    // Some records of the run could not be written.
    virtual bool markIncomplete(std::int64_t runId) = 0;
    // Runs work as one transaction: the writes it makes commit together when it returns
    // true, and none of them when it (or any write inside) fails.
    virtual bool batch(const std::function<bool(FleetStore&)>& work) = 0;

    // The file (or the server's database, without a password) and whether it was opened
    // read-only.
    virtual const std::string& path() const = 0;
    // The site this store writes as.
    virtual const std::string& site() const = 0;
    // The site the reads below take rows of; none (the default): every site.
    virtual void scopeReads(std::optional<std::string> site) = 0;
    virtual bool readOnly() const = 0;
    // The reason of the last failed write ("database or disk is full"); empty before one.
    virtual std::string lastError() const = 0;
    // The last failed write failed because the server could not be reached (a file never
    // is): written again later it may go through.
    virtual bool connectionLost() const { return false; }

    // Reads.
    virtual std::vector<StoredDevice> devices(const DeviceFilter& filter) const = 0;
    // The same devices in the same order, handed to visit one at a time so that a long list
    // is never held whole; stops when visit returns false.
    virtual void eachDevice(const DeviceFilter& filter,
                            const std::function<bool(const StoredDevice&)>& visit) const {
        for (const StoredDevice& device : devices(filter))
            if (!visit(device)) return;
    }
    virtual std::optional<StoredDevice> device(const std::string& keyOrAddress) const = 0;
    virtual std::vector<StoredChange> changes(const std::string& key, StoreTime since) const = 0;
    virtual std::vector<PresenceSpan> presence(const std::string& key, StoreTime since) const = 0;
    virtual std::vector<StoredRun> runs(const std::string& key, StoreTime since) const = 0;  // key empty: all
    virtual std::optional<StoredRun> run(std::int64_t id) const = 0;
};

inline constexpr int kDefaultKeepDays = 400;
// The schema this build writes, kept in PRAGMA user_version (PostgreSQL: korvadesk_schema).
inline constexpr int kFleetSchemaVersion = 5;
