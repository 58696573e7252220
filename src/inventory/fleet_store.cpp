/*
 * Keeps one record per device, with a history of its changes, its spans of presence and the runs
 * made on it, in either SQLite or PostgreSQL through one set of SQL rules. FleetStore::Open checks
 * and migrates an SQLite file or hands a PostgreSQL location on, and MakeSqlFleetStore gives out a
 * store only once its statements are prepared. Writes pass through write() or batch(), which hold
 * the mutex, begin a transaction and check whether another writer has made the in-memory device
 * cache stale. A sighting loads the devices it may touch, applies each reply, and then closes the
 * presence of silent devices in the covered ranges. Reads go straight to the database, limited by
 * the read scope, and do not use the cache.
 */
#include "inventory/fleet_store.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "app/leading_int.h"
#include "app/paths.h"
#include "app/private_file.h"
#include "app/unique_fd.h"
#include "inventory/fleet_schema.h"
#include "inventory/pg_connection.h"
#include "inventory/sql_dialect.h"
#include "inventory/sqlite_handle.h"
#include "inventory/store_backends.h"

namespace {

// Serves both as the wait SQLite's own busy handler is given and as the limit on the pauses in
// RetryBusy.
constexpr int kBusyTimeoutMs = 5000;
// Used when the file is created and again when Open takes group and other rights away from an
// existing one.
constexpr mode_t kStoreFileMode = 0600;
constexpr char kSqliteHeader[] = "SQLite format 3";  // with its zero: 16 bytes
constexpr std::size_t kSqliteHeaderSize = sizeof kSqliteHeader;
constexpr StoreTime kSecondsPerDay = 86400;
// Pages kept in memory per connection, in KiB (SQLite's negative form): a 65,534-device
// scan writes about 30 MB, and with the default 2 MB its pages were spilled and read again
// within the one transaction.
constexpr char kCacheSizePragma[] = "PRAGMA cache_size = -32768";
// RunSchemaSteps indexes kFleetSchemaSteps by version, so a version raised without its step would
// read past the table.
static_assert(kFleetSchemaStepCount == kFleetSchemaVersion, "one step per version");
// A reboot: the up time falls short of the last one plus the seconds between by more than
// this, plus a hundredth of the seconds between for clocks that drift.
constexpr std::int64_t kRebootMarginSeconds = 60;

// Clears the whole field first, so a shorter text leaves nothing of the old one behind. A text of
// N bytes or more is cut to N and then has no terminating zero, so such a field has to be read by
// its size.
template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The identity fields kept on the device row, in the order of the columns below
// (the address and the up time are kept apart).
struct IdentityColumn {
    // The pair of function pointers lets the loops over identity fields work by index, whatever
    // the size of each char array in DeviceInfo.
    std::string_view (*get)(const DeviceInfo&);
    void (*set)(DeviceInfo&, std::string_view);
};
// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// built at compile time.
#define KD_IDENTITY(f)                                          \
    IdentityColumn {                                            \
        [](const DeviceInfo& d) { return FieldView(d.f); },     \
            [](DeviceInfo& d, std::string_view v) { CopyField(d.f, v); } \
    }
// The position here is the contract with the SQL: entry i is parameter 7 + i of the device
// inserts, 5 + i of m_updateDevice, column 11 + i of the cache select and column 8 + i of the
// device select. A new field has to be added in the same place in all of these lists, and the
// parameters after it renumbered.
constexpr std::array kIdentity = {
    KD_IDENTITY(model),         KD_IDENTITY(elem8_address), KD_IDENTITY(mac_address),
    KD_IDENTITY(description),   KD_IDENTITY(hw_version),    KD_IDENTITY(serial_number),
    KD_IDENTITY(product_type),  KD_IDENTITY(sw_version),    KD_IDENTITY(elem7_number),
    KD_IDENTITY(elem9_address), KD_IDENTITY(network_mode),  KD_IDENTITY(elem11_text),
    KD_IDENTITY(elem13_number), KD_IDENTITY(elem14_number), KD_IDENTITY(elem15_pair),
};
#undef KD_IDENTITY
constexpr std::size_t kIdentityCount = kIdentity.size();
// The names carry no table prefix, so the selects that join presence rely on that table having no
// column of the same name.
#define KD_IDENTITY_COLUMNS                                                                    \
    "model, elem8_address, mac_address, description, hw_version, serial_number, product_type, " \
    "sw_version, elem7_number, elem9_address, network_mode, elem11_text, elem13_number, "       \
    "elem14_number, elem15_pair"
// Identity fields whose change is recorded, by their index in kIdentity.
struct WatchedField {
    // Position in kIdentity, so reordering that table silently moves what is watched here.
    std::size_t index;
    const char* name;
};
// The order is also the order in which one reply's change rows are written. The names go into the
// changes table as they stand.
constexpr WatchedField kWatched[] = {
    {7, "sw_version"}, {6, "product_type"}, {0, "model"}, {5, "serial_number"}};

std::string StateText(StoredState state) {
    return StoredStateName(state);
}

// Reads back what StoredStateName wrote. Text that matches neither online nor offline, an empty
// one included, becomes New.
StoredState StateFromText(const std::string& text) {
    if (text == "online") return StoredState::Online;
    if (text == "offline") return StoredState::Offline;
    return StoredState::New;
}

// Compares against RunKindName, so the spelling lives in one place. A kind left out of this list
// would be written correctly and then read back as Scan.
RunKind RunKindFromText(const std::string& text) {
    for (RunKind kind : {RunKind::Upgrade, RunKind::Batch, RunKind::Verification, RunKind::Reset,
                         RunKind::Scan, RunKind::Watch, RunKind::Rollout})
        if (text == RunKindName(kind)) return kind;
    return RunKind::Scan;
}

// Independent of the locale, and bytes outside A to Z, such as those of UTF-8 letters, stay as
// they are.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Keys compare as the key column's NOCASE collation does (ASCII letters only), looked up
// without making a lower-case copy per reply.
struct NoCaseHash {
    using is_transparent = void;
    // Folds case exactly as NoCaseEqual does. Two keys that compare equal must hash alike, or a
    // MAC written in the other case would miss its own record.
    std::size_t operator()(std::string_view key) const {
        std::size_t hash = 14695981039346656037ull;  // FNV-1a
        for (char c : key) hash = (hash ^ static_cast<unsigned char>(LowerAscii(c))) * 1099511628211ull;
        return hash;
    }
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
        return true;
    }
};

std::optional<std::uint32_t> AddressNumber(const std::string& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;
    return ntohl(parsed.s_addr);
}

// Both ends of a range belong to it, and a range whose first address is above its last covers
// nothing.
bool Covered(const DiscoveryCoverage& coverage, std::uint32_t address) {
    for (const auto& range : coverage.ranges)
        if (address >= range.first && address <= range.last) return true;
    return false;
}

// The reason has to be a phrase that follows the path, such as "is a folder".
std::string Refused(const std::string& path, const std::string& reason) {
    return "The fleet database " + path + " " + reason + "; it is left as it is and nothing is recorded.";
}

// What the store knows of one device, kept in memory between writes so that a round in
// which nothing changed reads nothing back.
struct Cached {
    std::int64_t id = 0;
    std::string key;
    // Such a record is keyed by its address, and only such a record may be rekeyed when a MAC
    // turns up.
    bool byAddress = false;
    StoreTime firstSeen = 0;
    std::string address;
    // Parsed once when the record is loaded or its address changes, so the search for silent
    // devices compares integers only.
    std::optional<std::uint32_t> addressNumber;
    std::array<std::string, kIdentityCount> fields;
    StoredState state = StoredState::New;
    // The end of the last span before the device fell silent, and 0 again once it answers.
    StoreTime offlineSince = 0;
    std::int64_t span = 0;  // the latest presence span, 0 when none
    bool spanOpen = false;
    // Time of the last sighting, against which the next reply's up time is measured.
    StoreTime spanTo = 0;
    std::string upTime;
    bool gone = false;  // forgotten within this connection
};

// The store's rules, written once over the seam of sql_connection.h.
class SqlFleetStore final : public FleetStore {
public:
    // m_explicitIds is read from m_conn, not from the parameter, which has been moved from by
    // then. That works only while m_conn is declared before m_explicitIds, as members are
    // initialised in the order of their declaration.
    SqlFleetStore(std::string location, std::unique_ptr<SqlConnection> connection, bool readOnly,
                  std::string site)
        : m_path(std::move(location)),
          m_conn(std::move(connection)),
          m_readOnly(readOnly),
          m_site(std::move(site)),
          m_explicitIds(m_conn->dialect() == SqlDialect::Sqlite) {}

    bool prepare();

    bool recordSighting(const Sighting& sighting) override;
    std::optional<std::int64_t> beginRun(const RunStart& run) override;
    bool recordTargets(std::int64_t runId, const std::vector<RunTarget>& targets) override;
    bool endRun(std::int64_t runId, StoreTime end, bool incomplete) override;
    bool forget(const std::string& key) override;
    bool importDevices(const std::vector<StoredDevice>& devices) override;
    bool prune(StoreTime now, int keepDays) override;
    bool markOffline(const std::vector<std::string>& keys, StoreTime time) override;
    bool markIncomplete(std::int64_t runId) override;
    bool batch(const std::function<bool(FleetStore&)>& work) override;

    const std::string& path() const override { return m_path; }
    std::string dbError() const { return m_conn->error(); }
    const std::string& site() const override { return m_site; }
    // Narrows the reads and forget(). Other writes still go to m_site, whatever the scope is, and
    // run() finds a run by its id at any site.
    void scopeReads(std::optional<std::string> site) override {
        std::lock_guard lock(m_mutex);
        m_readSite = std::move(site);
    }
    bool readOnly() const override { return m_readOnly; }
    bool connectionLost() const override { return m_conn->lost(); }
    std::string lastError() const override {
        std::lock_guard lock(m_mutex);
        return m_lastError;
    }

    std::vector<StoredDevice> devices(const DeviceFilter& filter) const override;
    void eachDevice(const DeviceFilter& filter,
                    const std::function<bool(const StoredDevice&)>& visit) const override;
    std::optional<StoredDevice> device(const std::string& keyOrAddress) const override;
    std::vector<StoredChange> changes(const std::string& key, StoreTime since) const override;
    std::vector<PresenceSpan> presence(const std::string& key, StoreTime since) const override;
    std::vector<StoredRun> runs(const std::string& key, StoreTime since) const override;
    std::optional<StoredRun> run(std::int64_t id) const override;

private:
    // One write: inside the caller's batch when there is one, else a transaction of its own.
    template <typename Work>
    bool write(Work&& work);
    bool begin();
    bool commit();
    void rollback();
    bool fail(const SqlStatement& statement);
    // The read scope as the statements bind it: the site, or null for every site.
    void bindReadSite(SqlStatement& statement, int index) const;
    bool failDb();

    bool loadCache();
    // Memory starts again empty when the database changed under it.
    void startCache();
    bool loadFor(const Sighting& sighting);
    bool loadKey(const std::string& key);
    bool loadCovered(const DiscoveryCoverage::Range& range);
    bool cacheRows(SqlStatement& query);
    void cacheRow(const SqlStatement& row);
    Cached* find(std::string_view key);
    bool addChange(std::int64_t device, StoreTime time, const char* field, std::string_view oldValue,
                   std::string_view newValue);
    bool sightingLocked(const Sighting& sighting);
    bool replyLocked(const DeviceInfo& reply, StoreTime time, std::vector<char>* answered);
    bool goOffline(Cached& device, StoreTime time);
    bool updateDevice(const Cached& device);
    bool updateState(const Cached& device);
    bool openSpan(Cached& device, StoreTime time, const std::string& upTime);
    bool insertSpan(Cached& device, StoreTime time, const std::string& upTime);
    bool loadNextIds();
    StoredDevice deviceFrom(const SqlStatement& row) const;

    std::string m_path;
    // Statements below go before their connection.
    std::unique_ptr<SqlConnection> m_conn;
    bool m_readOnly;
    std::string m_site;
    std::optional<std::string> m_readSite;
    // SQLite: the ids a new device's rows take are known before they are written (one
    // writer at a time). PostgreSQL hands them out itself, to writers of many sites at once.
    bool m_explicitIds;
    // Recursive because batch() holds it while the caller's work calls recordSighting and the
    // other writes, which lock it again. It is mutable because the const reads share prepared
    // statements and need it too.
    mutable std::recursive_mutex m_mutex;
    std::string m_lastError;
    // 1 while the work of a batch runs, else 0. Writes look at it to tell whether a transaction is
    // already open.
    int m_depth = 0;
    // Set by the first write that fails within a batch. Later writes then refuse at once and the
    // batch rolls back, even when its work reports success.
    bool m_batchFailed = false;

    // Records are appended and never moved within the vector, so m_byKey can hold indexes. A
    // pointer from find() lasts only until the next append or reload, as an append may move the
    // whole array.
    std::vector<Cached> m_cache;
    std::unordered_map<std::string, std::size_t, NoCaseHash, NoCaseEqual> m_byKey;
    // Says that what is held agrees with the database, not that everything is held;
    // m_cacheComplete says that.
    bool m_cacheValid = false;
    // Every device of the site is in m_cache (else only those sightings needed so far, and
    // every device whose last address lies in one of m_cachedRanges).
    bool m_cacheComplete = false;
    std::vector<DiscoveryCoverage::Range> m_cachedRanges;
    std::int64_t m_dataVersion = -1;
    // The ids the next device and span rows take, read once per transaction: a new device's
    // row then names its span as it is inserted instead of being written a second time.
    bool m_nextIdsKnown = false;
    // Meaningful only while m_nextIdsKnown is true, and counted on in memory for each row
    // inserted.
    std::int64_t m_nextDeviceId = 0;
    std::int64_t m_nextSpanId = 0;

    using Statement = std::unique_ptr<SqlStatement>;
    Statement m_begin, m_commit, m_rollback, m_dataVersionQuery, m_addSite, m_bumpSite;
    Statement m_insertDevice, m_insertDeviceNumbered, m_updateDevice, m_updateState, m_rekeyDevice, m_maxIds;
    Statement m_insertSpan, m_insertSpanNumbered, m_extendSpan, m_closeSpan, m_setLastSpan;
    // The open spans a sighting extends on a server, written in one statement per chunk.
    static constexpr std::size_t kExtendChunk = 500;
    // Pairs of span id and latest up time, filled by replyLocked and emptied by extendSpans.
    std::vector<std::pair<std::int64_t, std::string>> m_extends;
    // Position of a span in m_extends. A device that answers twice in one sighting must stay a
    // single row there, as an UPDATE joined to two rows for the same span would take either of
    // them.
    std::unordered_map<std::int64_t, std::size_t> m_pendingExtends;
    // The number of rows is part of the SQL text, so each size needs its own statement. They are
    // kept for later sightings.
    std::map<std::size_t, Statement> m_extendMany;  // by rows
    bool extendSpans(StoreTime time);
    Statement m_insertChange;
    Statement m_insertRun, m_runByClientId, m_insertTarget, m_endRun, m_markIncomplete;
    mutable Statement m_selectDevices, m_selectDeviceByKey, m_selectDeviceByAddress;
    mutable Statement m_selectChanges, m_selectPresence, m_selectRuns, m_selectRun, m_selectTargets;
    Statement m_loadCache, m_loadByKey, m_loadByAddress;
};

// deviceFrom reads these columns by position. The left join keeps a device that has no span, with
// null for its times.
#define KD_DEVICE_SELECT                                                                    \
    "SELECT d.key, d.keyed_by_address, d.first_seen, d.address, d.state, d.offline_since, " \
    "p.to_time, p.up_time, " KD_IDENTITY_COLUMNS ", d.site FROM devices d "                  \
    "LEFT JOIN presence p ON p.id = d.last_span "
// Eight columns, numbered 0 to 7, come before the identity fields, so the site after the 15 fields
// is column 23.
constexpr int kDeviceIdentityColumn = 8;
constexpr int kDeviceSiteColumn = kDeviceIdentityColumn + static_cast<int>(kIdentityCount);
// RunFrom reads these columns by position. The words end and user are quoted because they are
// reserved in SQL.
#define KD_RUN_SELECT                                                                              \
    "SELECT r.id, r.kind, r.start, r.\"end\", r.\"user\", r.host, r.scan_settings, r.batch_settings, " \
    "r.product_type, r.sw_version, r.ftp_server, r.ftp_file, r.incomplete, "                        \
    "(SELECT count(*) FROM run_targets t WHERE t.run = r.id), r.site FROM runs r "

// Must succeed before any other method is called. A filter left unbound is null and the "IS NULL
// OR" tests let every row through, so the readers count on bindings not outliving a reset.
bool SqlFleetStore::prepare() {
    SqlConnection& c = *m_conn;
    // The last of a device's rows first; one without a span (none is written so) last.
    m_selectDevices = c.prepare(KD_DEVICE_SELECT
                                "WHERE (?1 IS NULL OR d.state = ?1) AND (?2 IS NULL OR d.product_type = ?2) "
                                "AND (?3 IS NULL OR d.site = ?3) ORDER BY d.id");
    // Without a read scope the same key may exist at several sites, and the one seen last is
    // returned.
    m_selectDeviceByKey = c.prepare(KD_DEVICE_SELECT
                                    "WHERE {key:d.key} = {key:?1} AND (?2 IS NULL OR d.site = ?2) "
                                    "ORDER BY p.to_time IS NULL, p.to_time DESC, d.id DESC LIMIT 1");
    // Several records may carry the same last address, for instance after it was given to another
    // device. The one seen last wins.
    m_selectDeviceByAddress = c.prepare(KD_DEVICE_SELECT
                                        "WHERE d.address = ?1 AND (?2 IS NULL OR d.site = ?2) "
                                        "ORDER BY p.to_time IS NULL, p.to_time DESC, d.id DESC LIMIT 1");
    // All changes of one sighting share its time, so the id keeps them in the order they were
    // written.
    m_selectChanges = c.prepare(
        "SELECT c.time, d.key, c.field, c.old, c.new, c.site FROM changes c JOIN devices d ON d.id = c.device "
        "WHERE (?1 IS NULL OR {key:d.key} = {key:?1}) AND c.time >= ?2 AND (?3 IS NULL OR c.site = ?3) "
        "ORDER BY c.time, c.id");
    // Tests the end of the span, so one that began earlier but reaches into the period is
    // included: a span from 100 to 500 is returned for a start of 300.
    m_selectPresence = c.prepare(
        "SELECT d.key, p.from_time, p.to_time, p.site FROM presence p JOIN devices d ON d.id = p.device "
        "WHERE (?1 IS NULL OR {key:d.key} = {key:?1}) AND p.to_time >= ?2 AND (?3 IS NULL OR p.site = ?3) "
        "ORDER BY p.from_time, p.id");
    // EXISTS rather than a join returns a run once, however many of its targets carry the key.
    m_selectRuns = c.prepare(KD_RUN_SELECT
                             "WHERE r.start >= ?2 AND (?3 IS NULL OR r.site = ?3) AND (?1 IS NULL OR EXISTS "
                             "(SELECT 1 FROM run_targets t WHERE t.run = r.id AND {key:t.key} = {key:?1})) "
                             "ORDER BY r.start, r.id");
    m_selectRun = c.prepare(KD_RUN_SELECT "WHERE r.id = ?1");
    m_selectTargets = c.prepare(
        "SELECT address, key, line, status, verdict, version_before, version_after, seconds "
        "FROM run_targets WHERE run = ?1 ORDER BY id");
    if (!m_selectDevices || !m_selectDeviceByKey || !m_selectDeviceByAddress || !m_selectChanges ||
        !m_selectPresence || !m_selectRuns || !m_selectRun || !m_selectTargets)
        return false;
    // A read-only store stops here and its write statements stay null. write() and batch() refuse
    // before they would touch one.
    if (m_readOnly) return true;

    if (m_explicitIds) {
        // Takes the write lock at once. The staleness check and the highest ids read after it then
        // hold until the commit, as no other writer can get in between.
        m_begin = c.prepare("BEGIN IMMEDIATE");
        // This value changes when another connection commits and not on this connection's own
        // commits, so the cache survives our writes.
        m_dataVersionQuery = c.prepare("PRAGMA data_version");
        // An empty table gives 0 instead of null, so the first id is 1.
        m_maxIds = c.prepare("SELECT (SELECT coalesce(max(id), 0) FROM devices), "
                             "(SELECT coalesce(max(id), 0) FROM presence)");
        // Parameters 1 to 21 are the same as in the insert for PostgreSQL, which lets replyLocked
        // bind both alike. Only the last ones differ: id, last span and site here, the site alone
        // there.
        m_insertDeviceNumbered = c.prepare(
            "INSERT INTO devices(key, keyed_by_address, first_seen, address, state, offline_since, "
            KD_IDENTITY_COLUMNS ", id, last_span, site) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
            "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)");
        // A new span begins and ends at the same moment; later sightings move its end.
        m_insertSpanNumbered = c.prepare(
            "INSERT INTO presence(id, device, from_time, to_time, up_time, open, site) "
            "VALUES (?4, ?1, ?2, ?2, ?3, 1, ?5)");
        if (!m_dataVersionQuery || !m_maxIds || !m_insertDeviceNumbered || !m_insertSpanNumbered) return false;
    } else {
        m_begin = c.prepare("BEGIN");
        // Takes the site's row for the transaction: one writer per site at a time, and the
        // count tells whether another wrote since this one's last look.
        m_bumpSite = c.prepare(
            "INSERT INTO sites(name, version) VALUES (?1, 1) "
            "ON CONFLICT (name) DO UPDATE SET version = sites.version + 1 RETURNING version");
        m_insertDevice = c.prepare(
            "INSERT INTO devices(key, keyed_by_address, first_seen, address, state, offline_since, "
            KD_IDENTITY_COLUMNS ", site) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
            "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22) RETURNING id");
        m_insertSpan = c.prepare(
            "INSERT INTO presence(device, from_time, to_time, up_time, open, site) "
            "VALUES (?1, ?2, ?2, ?3, 1, ?4) RETURNING id");
        if (!m_bumpSite || !m_insertDevice || !m_insertSpan) return false;
    }
    m_commit = c.prepare("COMMIT");
    m_rollback = c.prepare("ROLLBACK");
#define KD_CACHE_SELECT                                                                        \
    "SELECT d.id, d.key, d.keyed_by_address, d.first_seen, d.address, d.state, d.offline_since, " \
    "d.last_span, p.to_time, p.up_time, p.open, " KD_IDENTITY_COLUMNS                           \
    " FROM devices d LEFT JOIN presence p ON p.id = d.last_span WHERE d.site = ?1"
    m_loadCache = c.prepare(KD_CACHE_SELECT);
    // Bound to the site first, so a device with the same key at another site is never taken into
    // this cache.
    m_loadByKey = c.prepare(KD_CACHE_SELECT " AND {key:d.key} = {key:?2}");
    // Addresses from ?2 up to, not including, ?3: one run of the address index.
    m_loadByAddress = c.prepare(KD_CACHE_SELECT " AND d.address >= ?2 AND d.address < ?3");
#undef KD_CACHE_SELECT
    // The state alone: leaves the indexes on the address and the product type untouched.
    m_updateState = c.prepare("UPDATE devices SET state = ?2, offline_since = ?3 WHERE id = ?1");
    // The fields are listed by hand and must follow kIdentity, as updateDevice binds entry i to
    // parameter 5 + i.
    m_updateDevice = c.prepare(
        "UPDATE devices SET address = ?2, state = ?3, offline_since = ?4, model = ?5, "
        "elem8_address = ?6, mac_address = ?7, description = ?8, hw_version = ?9, "
        "serial_number = ?10, product_type = ?11, sw_version = ?12, elem7_number = ?13, "
        "elem9_address = ?14, network_mode = ?15, elem11_text = ?16, elem13_number = ?17, "
        "elem14_number = ?18, elem15_pair = ?19 WHERE id = ?1");
    // The row keeps its id, so the changes and spans that refer to it stay with the device.
    m_rekeyDevice = c.prepare("UPDATE devices SET key = ?2, keyed_by_address = 0 WHERE id = ?1");
    m_extendSpan = c.prepare("UPDATE presence SET to_time = ?2, up_time = ?3 WHERE id = ?1");
    m_closeSpan = c.prepare("UPDATE presence SET open = 0 WHERE id = ?1");
    m_setLastSpan = c.prepare("UPDATE devices SET last_span = ?2 WHERE id = ?1");
    m_insertChange = c.prepare(
        "INSERT INTO changes(time, device, field, old, new, site) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    m_insertRun = c.prepare(
        "INSERT INTO runs(kind, start, \"user\", host, scan_settings, batch_settings, product_type, "
        "sw_version, ftp_server, ftp_file, site, client_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
        "RETURNING id");
    m_runByClientId = c.prepare("SELECT id FROM runs WHERE client_id = ?1");
    m_insertTarget = c.prepare(
        "INSERT INTO run_targets(run, address, key, line, status, verdict, version_before, "
        "version_after, seconds, site) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    // The mark can only be set here, not cleared: ending a run with incomplete false leaves one
    // that markIncomplete has set.
    m_endRun = c.prepare(
        "UPDATE runs SET \"end\" = ?2, incomplete = CASE WHEN ?3 <> 0 THEN 1 ELSE incomplete END WHERE id = ?1");
    m_markIncomplete = c.prepare("UPDATE runs SET incomplete = 1 WHERE id = ?1");
    return m_begin && m_commit && m_rollback && m_loadCache && m_loadByKey && m_loadByAddress && m_updateDevice && m_updateState &&
           m_rekeyDevice && m_extendSpan && m_closeSpan && m_setLastSpan && m_insertChange && m_insertRun &&
           m_runByClientId && m_insertTarget && m_endRun && m_markIncomplete;
}

// Leaving the parameter unbound is what makes the statement cover every site.
void SqlFleetStore::bindReadSite(SqlStatement& statement, int index) const {
    if (m_readSite) statement.bind(index, *m_readSite);
}

// Falls back to the connection's error when the statement has none. It returns false so that
// callers can write "run() || fail(...)".
bool SqlFleetStore::fail(const SqlStatement& statement) {
    m_lastError = statement.error();
    if (m_lastError.empty()) m_lastError = m_conn->error();
    return false;
}

// For a statement that could not be prepared, where there is no statement to ask for the error.
bool SqlFleetStore::failDb() {
    m_lastError = m_conn->error();
    return false;
}

// Opens the transaction and then decides whether the cache can still be used. That order matters,
// as a check made before the lock is held could be outdated by the next commit of another process.
bool SqlFleetStore::begin() {
    if (m_begin->step() != SqlStep::Done) {
        fail(*m_begin);
        m_begin->reset();
        return false;
    }
    m_begin->reset();
    // Other writers may have added rows since the last transaction, so ids counted on from then
    // could be taken.
    m_nextIdsKnown = false;
    // Another process's commit since our last look: what we hold in memory may be stale.
    if (m_explicitIds) {
        if (m_dataVersionQuery->step() == SqlStep::Row) {
            const std::int64_t version = m_dataVersionQuery->int64(0);
            if (version != m_dataVersion) m_cacheValid = false;
            m_dataVersion = version;
        } else {
            // Without a version there is no telling whether anything changed, so memory is dropped
            // to be sure.
            m_cacheValid = false;
        }
        m_dataVersionQuery->reset();
        return true;
    }
    m_bumpSite->bind(1, m_site);
    if (m_bumpSite->step() != SqlStep::Row) {
        fail(*m_bumpSite);
        m_bumpSite->reset();
        // BEGIN has already succeeded here. The error is noted first, and the transaction must not
        // stay open for the next write.
        rollback();
        return false;
    }
    const std::int64_t version = m_bumpSite->int64(0);
    m_bumpSite->reset();
    // Our own bump accounts for exactly one. With 7 remembered, 8 means nobody else wrote, while 9
    // means another writer of this site committed in between and the cache may be stale.
    if (version != m_dataVersion + 1) m_cacheValid = false;
    m_dataVersion = version;
    return true;
}

// A failed commit fails the whole write: it rolls back and drops the cache, which already holds
// the new values.
bool SqlFleetStore::commit() {
    if (m_commit->step() != SqlStep::Done) {
        fail(*m_commit);
        m_commit->reset();
        rollback();
        return false;
    }
    m_commit->reset();
    return true;
}

void SqlFleetStore::rollback() {
    // A failed commit may have rolled back already; the memory no longer matches the file.
    if (m_conn->inTransaction()) {
        m_rollback->step();
        m_rollback->reset();
    }
    // The work changes cached records as it goes, so after a rollback they describe rows that were
    // never kept.
    m_cacheValid = false;
}

// Runs the work in a transaction of its own, or within the open batch. The work returns false on
// failure after noting the error, and outside a batch that rolls everything back.
template <typename Work>
bool SqlFleetStore::write(Work&& work) {
    std::lock_guard lock(m_mutex);
    if (m_readOnly) {
        m_lastError = "the file is open read-only";
        return false;
    }
    // Within a batch nothing is begun or committed here. A failed write may have left some of its
    // rows, so it condemns the whole batch.
    if (m_depth > 0) {
        if (m_batchFailed) return false;
        if (!work()) {
            m_batchFailed = true;
            return false;
        }
        return true;
    }
    if (!begin()) return false;
    if (!work()) {
        rollback();
        return false;
    }
    return commit();
}

// Makes the writes done by the work one transaction: all are kept or none. Both a false result and
// a failed write inside it roll back.
bool SqlFleetStore::batch(const std::function<bool(FleetStore&)>& work) {
    std::lock_guard lock(m_mutex);
    if (m_readOnly) {
        m_lastError = "the file is open read-only";
        return false;
    }
    // A batch inside a batch joins the outer one. Nothing is committed here, and the outer result
    // decides what is kept.
    if (m_depth > 0) return work(*this) && !m_batchFailed;
    if (!begin()) return false;
    m_depth = 1;
    m_batchFailed = false;
    const bool ok = work(*this) && !m_batchFailed;
    m_depth = 0;
    if (!ok) {
        rollback();
        return false;
    }
    return commit();
}

// Reads every device of this site. Both flags stay false until the last row is in, so a load that
// fails midway is begun again next time.
bool SqlFleetStore::loadCache() {
    if (m_cacheValid && m_cacheComplete) return true;
    m_cache.clear();
    m_byKey.clear();
    m_cachedRanges.clear();
    m_cacheValid = false;
    m_cacheComplete = false;
    m_loadCache->bind(1, m_site);
    if (!cacheRows(*m_loadCache)) return false;
    m_cacheValid = true;
    m_cacheComplete = true;
    return true;
}

// Expects the columns of the cache select: the device and its last span in 0 to 10, the identity
// fields from 11 on.
void SqlFleetStore::cacheRow(const SqlStatement& row) {
    Cached c;
    c.id = row.int64(0);
    c.key = row.text(1);
    // What memory holds already is as new as the database (the cache is dropped on any other
    // writer's commit).
    if (m_byKey.contains(c.key)) return;
    c.byAddress = row.int64(2) != 0;
    c.firstSeen = row.int64(3);
    c.address = row.text(4);
    c.addressNumber = AddressNumber(c.address);
    c.state = StateFromText(row.text(5));
    c.offlineSince = row.int64(6);
    // No span is stored as null in the row and as 0 in memory; ids counted here start at 1, so 0
    // is free.
    c.span = row.isNull(7) ? 0 : row.int64(7);
    c.spanTo = row.int64(8);
    c.upTime = row.text(9);
    c.spanOpen = c.span != 0 && row.int64(10) != 0;
    for (std::size_t i = 0; i < kIdentityCount; ++i) c.fields[i] = row.text(11 + static_cast<int>(i));
    // The index is the size before the append, so this line has to come before push_back.
    m_byKey.emplace(c.key, m_cache.size());
    m_cache.push_back(std::move(c));
}

// Steps the bound query to its end, keeping each row; resets it either way.
bool SqlFleetStore::cacheRows(SqlStatement& query) {
    SqlStep rc;
    while ((rc = query.step()) == SqlStep::Row) cacheRow(query);
    if (rc != SqlStep::Done) {
        fail(query);
        query.reset();
        return false;
    }
    query.reset();
    return true;
}

// A key that is not in the database is no failure: true comes back with nothing cached, and find()
// then reports it as absent.
bool SqlFleetStore::loadKey(const std::string& key) {
    if (m_byKey.contains(key)) return true;
    m_loadByKey->bind(1, m_site).bind(2, key);
    return cacheRows(*m_loadByKey);
}

// The devices last seen in range, read as runs of the address index: dotted addresses
// sort as text, so each block of 256 addresses (or 65,536, or 2^24 for a wide range)
// sharing leading numbers is one prefix, "10.1.2." up to but not including "10.1.2/".
bool SqlFleetStore::loadCovered(const DiscoveryCoverage::Range& range) {
    if (range.first > range.last) return true;
    // The range must lie within a single one loaded before; two loaded neighbours that cover it
    // together are not joined.
    for (const auto& cached : m_cachedRanges)
        if (cached.first <= range.first && range.last <= cached.last) return true;
    constexpr std::uint32_t kMostPrefixes = 256;
    int shift = 8;
    while (shift < 24 && (range.last >> shift) - (range.first >> shift) >= kMostPrefixes) shift += 8;
    // The first and last block may reach beyond the range. The extra devices are cached as well,
    // and sightingLocked leaves them out by testing each address.
    for (std::uint64_t block = range.first >> shift; block <= (range.last >> shift); ++block) {
        std::string prefix;
        // Rebuilds the leading numbers from the block. At shift 16 block 2561 is 10 * 256 + 1,
        // which gives "10." and then "1.".
        for (int octet = 3; octet >= shift / 8; --octet)
            prefix += std::to_string((block << shift >> (8 * octet)) & 0xFF) + '.';
        std::string end = prefix;
        end.back() = '/';  // the byte after '.'
        m_loadByAddress->bind(1, m_site).bind(2, prefix).bind(3, end);
        if (!cacheRows(*m_loadByAddress)) return false;
    }
    // Noted only after every block was read, so a failed load is not later taken for a full one.
    m_cachedRanges.push_back(range);
    return true;
}

void SqlFleetStore::startCache() {
    if (m_cacheValid) return;
    m_cache.clear();
    m_byKey.clear();
    m_cachedRanges.clear();
    m_cacheComplete = false;
    m_cacheValid = true;
}

// Brings into memory every device the sighting can change: those that reply and those last seen in
// its ranges. A device missed here would be inserted a second time or never be found silent.
bool SqlFleetStore::loadFor(const Sighting& sighting) {
    // PostgreSQL hands out its ids itself, so the file's size is not known up front: it
    // reads the site whole, as one round trip beats a lookup per reply there.
    if (!m_explicitIds) return loadCache();
    startCache();
    if (m_cacheComplete) return true;
    // A sighting that names a good part of the file reads it whole: one pass is cheaper than
    // a lookup per reply.
    if (!loadNextIds()) return false;
    // The highest id stands for the size of the table. With 1,000 as the highest, 250 replies read
    // it whole and 249 are looked up one by one. An empty table is always read whole, which costs
    // nothing and marks the cache complete.
    constexpr std::int64_t kLookupsPerPass = 4;
    if (static_cast<std::int64_t>(sighting.replies.size()) * kLookupsPerPass >= m_nextDeviceId - 1)
        return loadCache();
    // Devices that stay silent appear in no reply, so the ranges are the only way they get into
    // memory.
    for (const auto& range : sighting.coverage.ranges)
        if (!loadCovered(range)) return false;
    for (const DeviceInfo& reply : sighting.replies) {
        const std::string mac = FieldText(reply.mac_address);
        const std::string address = FieldText(reply.ip_address);
        // A MAC not known yet may belong to the record its address was kept by.
        if (!mac.empty() && !loadKey(mac)) return false;
        // The address is looked up only when the MAC gave no record; replyLocked then checks
        // whether a record kept by that address should be rekeyed.
        if (!address.empty() && (mac.empty() || !find(mac)) && !loadKey(address)) return false;
    }
    return true;
}

// The pointer goes into m_cache and is lost with the next append or reload. Null means that memory
// holds no such device.
Cached* SqlFleetStore::find(std::string_view key) {
    auto it = m_byKey.find(key);
    if (it == m_byKey.end() || m_cache[it->second].gone) return nullptr;
    return &m_cache[it->second];
}

// The texts are bound in place, so callers must add the change before they overwrite the old value
// it refers to. replyLocked does so for the address and the watched fields.
bool SqlFleetStore::addChange(std::int64_t device, StoreTime time, const char* field,
                                 std::string_view oldValue, std::string_view newValue) {
    // The hot path binds without copies: every text outlives the statement's run.
    m_insertChange->bind(1, time).bind(2, device).bindUncopied(3, std::string_view(field));
    m_insertChange->bindUncopied(4, oldValue).bindUncopied(5, newValue).bindUncopied(6, m_site);
    return m_insertChange->run() || fail(*m_insertChange);
}

bool SqlFleetStore::updateState(const Cached& d) {
    m_updateState->bind(1, d.id).bind(2, StateText(d.state)).bind(3, d.offlineSince);
    return m_updateState->run() || fail(*m_updateState);
}

// Writes the state as well, so a device with both kinds of change needs this one statement only.
bool SqlFleetStore::updateDevice(const Cached& d) {
    m_updateDevice->bind(1, d.id).bind(2, d.address).bind(3, StateText(d.state)).bind(4, d.offlineSince);
    for (std::size_t i = 0; i < kIdentityCount; ++i)
        m_updateDevice->bind(5 + static_cast<int>(i), d.fields[i]);
    return m_updateDevice->run() || fail(*m_updateDevice);
}

// For SQLite only, as m_maxIds is not prepared for PostgreSQL. With highest ids of 40 and 95 the
// next rows take 41 and 96, and the write lock keeps other processes from taking them first.
bool SqlFleetStore::loadNextIds() {
    if (m_nextIdsKnown) return true;
    if (m_maxIds->step() != SqlStep::Row) {
        fail(*m_maxIds);
        m_maxIds->reset();
        return false;
    }
    m_nextDeviceId = m_maxIds->int64(0) + 1;
    m_nextSpanId = m_maxIds->int64(1) + 1;
    m_maxIds->reset();
    m_nextIdsKnown = true;
    return true;
}

// The span takes the id m_nextSpanId; the device row names it already (a new device's is
// written with it) or is pointed at it by openSpan.
bool SqlFleetStore::insertSpan(Cached& d, StoreTime time, const std::string& upTime) {
    if (m_explicitIds) {
        if (!loadNextIds()) return false;
        m_insertSpanNumbered->bind(1, d.id).bind(2, time).bindUncopied(3, upTime).bind(4, m_nextSpanId);
        m_insertSpanNumbered->bindUncopied(5, m_site);
        if (!m_insertSpanNumbered->run()) return fail(*m_insertSpanNumbered);
        // Counted on only after the insert has succeeded. A new device's row was written with this
        // very number, so no other span may be inserted between the two.
        d.span = m_nextSpanId++;
    } else {
        m_insertSpan->bind(1, d.id).bind(2, time).bindUncopied(3, upTime).bindUncopied(4, m_site);
        if (m_insertSpan->step() != SqlStep::Row) {
            fail(*m_insertSpan);
            m_insertSpan->reset();
            return false;
        }
        // The returned id has to be read before the reset ends the row.
        d.span = m_insertSpan->int64(0);
        m_insertSpan->reset();
    }
    d.spanOpen = true;
    d.spanTo = time;
    d.upTime = upTime;
    return true;
}

// For a device row that already exists: one whose last span was closed, or one just inserted on
// PostgreSQL, where the span's id is known only after its insert.
bool SqlFleetStore::openSpan(Cached& d, StoreTime time, const std::string& upTime) {
    if (!insertSpan(d, time, upTime)) return false;
    m_setLastSpan->bind(1, d.id).bind(2, d.span);
    return m_setLastSpan->run() || fail(*m_setLastSpan);
}

// Applies one reply in order: find the record by MAC or address, rekey or insert it if need be,
// record what changed, and extend its span or open a new one. When answered is given it runs
// parallel to m_cache, with 1 for each device that replied.
bool SqlFleetStore::replyLocked(const DeviceInfo& reply, StoreTime time, std::vector<char>* answered) {
    const std::string mac = FieldText(reply.mac_address);
    const std::string address = FieldText(reply.ip_address);
    const bool byAddress = mac.empty();
    const std::string& key = byAddress ? address : mac;
    const std::string upTime = FieldText(reply.up_time);
    if (key.empty()) return true;  // neither a MAC nor an address: nothing to key it by

    Cached* d = find(key);
    if (!d && !byAddress) {
        // The device that answered from this address without a MAC now gives one: the
        // same record, keyed by its MAC from here on.
        if (Cached* old = find(address); old && old->byAddress) {
            // The database goes first, so a failure leaves the map and the record as they were.
            // The index is taken from the pointer's position, as the record itself stays where it
            // is.
            m_rekeyDevice->bind(1, old->id).bind(2, mac);
            if (!m_rekeyDevice->run()) return fail(*m_rekeyDevice);
            const std::size_t index = static_cast<std::size_t>(old - m_cache.data());
            // Must come before the key is overwritten, as the entry is found by the old one.
            m_byKey.erase(old->key);
            old->key = mac;
            old->byAddress = false;
            m_byKey[mac] = index;
            d = old;
        }
    }

    if (!d) {
        Cached c;
        c.key = key;
        c.byAddress = byAddress;
        c.firstSeen = time;
        c.address = address;
        c.addressNumber = AddressNumber(address);
        // The inserts bind these texts in place, so they are copied into the record first and the
        // record is moved into the cache only after the statements have run.
        for (std::size_t i = 0; i < kIdentityCount; ++i) c.fields[i] = std::string(kIdentity[i].get(reply));
        c.state = StoredState::New;
        // Both inserts number their first 21 parameters alike; only the tail is bound by dialect
        // below.
        SqlStatement& insert = m_explicitIds ? *m_insertDeviceNumbered : *m_insertDevice;
        insert.bindUncopied(1, key).bind(2, std::int64_t{byAddress}).bind(3, time);
        insert.bindUncopied(4, address).bindUncopied(5, StoredStateName(c.state));
        insert.bind(6, std::int64_t{0});
        for (std::size_t i = 0; i < kIdentityCount; ++i)
            insert.bindUncopied(7 + static_cast<int>(i), c.fields[i]);
        if (m_explicitIds) {
            if (!loadNextIds()) return false;
            // The row names the span that insertSpan adds a few lines further on, so m_nextSpanId
            // must not change until then.
            c.id = m_nextDeviceId;
            insert.bind(22, c.id).bind(23, m_nextSpanId).bindUncopied(24, m_site);
            if (!insert.run()) return fail(insert);
            ++m_nextDeviceId;
        } else {
            insert.bindUncopied(22, m_site);
            if (insert.step() != SqlStep::Row) {
                fail(insert);
                insert.reset();
                return false;
            }
            c.id = insert.int64(0);
            insert.reset();
        }
        // Every device's history begins with this change, from no state to new.
        if (!addChange(c.id, time, "state", "", "new")) return false;
        // The numbered row names its span already; the other is pointed at it.
        if (!(m_explicitIds ? insertSpan(c, time, upTime) : openSpan(c, time, upTime))) return false;
        m_byKey[key] = m_cache.size();
        m_cache.push_back(std::move(c));
        // Keeps the list as long as m_cache. If the device replies again in the same sighting, its
        // index must already exist in the list.
        if (answered) answered->push_back(1);
        return true;
    }

    if (answered) (*answered)[static_cast<std::size_t>(d - m_cache.data())] = 1;
    // Tracked apart from the state so that a reply which changes neither writes no device row.
    bool dirty = false;  // an identity field or the address
    bool stateDirty = false;
    if (d->address != address) {
        if (!addChange(d->id, time, "address", d->address, address)) return false;
        d->address = address;
        d->addressNumber = AddressNumber(address);
        dirty = true;
    }
    // Runs before the loop below overwrites the stored fields, as the old value is read from them.
    for (const auto& watched : kWatched) {
        const std::string_view now = kIdentity[watched.index].get(reply);
        if (now != d->fields[watched.index] &&
            !addChange(d->id, time, watched.name, d->fields[watched.index], now))
            return false;
    }
    // Every field is kept up to date here, but only the watched ones leave a change row.
    for (std::size_t i = 0; i < kIdentityCount; ++i) {
        const std::string_view now = kIdentity[i].get(reply);
        if (now != d->fields[i]) {
            d->fields[i] = std::string(now);
            dirty = true;
        }
    }
    // A reboot can be judged only with two up times and a clock that has not gone back; a sighting
    // older than the last one, as an import may bring, is not judged.
    if (d->span != 0 && !d->upTime.empty() && !upTime.empty() && time >= d->spanTo) {
        const std::int64_t before = LeadingIntClamped(d->upTime);
        const std::int64_t now = LeadingIntClamped(upTime);
        const std::int64_t elapsed = time - d->spanTo;
        // Suppose the last up time was 1000 and 300 seconds have passed, so 1300 is expected. The
        // margin is 60 + 300 / 100 = 63: an up time of 1237 still passes, and 1236 is recorded as
        // a reboot.
        if (now + kRebootMarginSeconds + elapsed / 100 < before + elapsed &&
            !addChange(d->id, time, "reboot", d->upTime, upTime))
            return false;
    }
    // Coming back is recorded as a change, while the quiet step from new to online is not. That
    // step needs a time later than the first sighting, so a second reply within the same sighting
    // leaves the device new.
    if (d->state == StoredState::Offline) {
        if (!addChange(d->id, time, "state", "offline", "online")) return false;
        d->state = StoredState::Online;
        d->offlineSince = 0;
        stateDirty = true;
    } else if (d->state == StoredState::New && time > d->firstSeen) {
        d->state = StoredState::Online;
        stateDirty = true;
    }
    // The full update already carries the state, so the small one runs only when nothing else
    // changed.
    if (dirty ? !updateDevice(*d) : stateDirty && !updateState(*d)) return false;

    if (d->spanOpen) {
        if (m_conn->dialect() == SqlDialect::Postgres) {
            // A round trip per device is most of a round's time on a server: the spans go
            // together at the end of the sighting.
            auto [at, fresh] = m_pendingExtends.try_emplace(d->span, m_extends.size());
            // A second reply on the same span replaces the up time already waiting instead of
            // adding a row.
            if (fresh) m_extends.push_back({d->span, upTime});
            else m_extends[at->second].second = upTime;
            // Memory runs ahead of the database until extendSpans writes the spans. If that fails,
            // the transaction is rolled back and memory dropped with it.
            d->spanTo = time;
            d->upTime = upTime;
            return true;
        }
        m_extendSpan->bind(1, d->span).bind(2, time).bindUncopied(3, upTime);
        if (!m_extendSpan->run()) return fail(*m_extendSpan);
        d->spanTo = time;
        d->upTime = upTime;
        return true;
    }
    // The last span was closed after a missed round, so the absence stays visible as a gap between
    // two spans.
    return openSpan(*d, time, upTime);
}

// Closes the span even if the device is offline already, but records the change of state only
// once, so repeated calls add no history.
bool SqlFleetStore::goOffline(Cached& d, StoreTime time) {
    if (d.spanOpen) {
        m_closeSpan->bind(1, d.span);
        if (!m_closeSpan->run()) return fail(*m_closeSpan);
        d.spanOpen = false;
    }
    if (d.state == StoredState::Offline) return true;
    if (!addChange(d.id, time, "state", StateText(d.state), "offline")) return false;
    d.state = StoredState::Offline;
    // Offline counts from the last time the device was seen, not from the round that noticed its
    // silence.
    d.offlineSince = d.spanTo;
    return updateState(d);
}

// Writes the waiting spans in chunks: 1,200 of them make two statements of 500 and one of 200. For
// SQLite nothing waits here, as its spans are extended one by one, and the loop does not run.
bool SqlFleetStore::extendSpans(StoreTime time) {
    for (std::size_t first = 0; first < m_extends.size(); first += kExtendChunk) {
        const std::size_t count = std::min(kExtendChunk, m_extends.size() - first);
        // A reference into the map, so a statement prepared below is kept for the next chunk of
        // the same size.
        std::unique_ptr<SqlStatement>& statement = m_extendMany[count];
        if (!statement) {
            std::string sql = "UPDATE presence SET to_time = ?1, up_time = v.u FROM (VALUES ";
            // Parameter 1 is the time, shared by all rows. Row 0 takes parameters 2 and 3, row 1
            // takes 4 and 5, and the bindings below follow the same count.
            for (std::size_t i = 0; i < count; ++i)
                sql += (i ? ", (?" : "(?") + std::to_string(2 + 2 * i) + ", ?" + std::to_string(3 + 2 * i) + ")";
            sql += ") AS v(id, u) WHERE presence.id = v.id";
            statement = m_conn->prepare(sql);
            if (!statement) return failDb();
        }
        statement->bind(1, time);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& [span, upTime] = m_extends[first + i];
            statement->bind(static_cast<int>(2 + 2 * i), span).bindUncopied(static_cast<int>(3 + 2 * i), upTime);
        }
        if (!statement->run()) return fail(*statement);
    }
    // Only now may the list go, as the up times were bound in place from it.
    m_extends.clear();
    m_pendingExtends.clear();
    return true;
}

// Replies come before silence: who is silent is known only after all of them are applied. Any
// failure returns false and leaves the rollback to write().
bool SqlFleetStore::sightingLocked(const Sighting& sighting) {
    if (!loadFor(sighting)) return false;
    // A sighting that failed midway may have left spans waiting that belong to a transaction since
    // rolled back.
    m_extends.clear();
    m_pendingExtends.clear();
    // Who answered matters only where the sighting covers a range.
    const bool covers = !sighting.coverage.ranges.empty();
    // Sized after loading, as its indexes are those of m_cache. Without ranges it stays empty, so
    // the loop below finds nobody silent.
    std::vector<char> answered(covers ? m_cache.size() : 0, 0);
    for (const DeviceInfo& reply : sighting.replies)
        if (!replyLocked(reply, sighting.time, covers ? &answered : nullptr)) return false;
    if (!extendSpans(sighting.time)) return false;
    // The silent ones in the order of their rows, however memory came to hold them, so that
    // their changes are numbered alike in every process.
    std::vector<Cached*> silent;
    for (std::size_t i = 0; i < answered.size(); ++i) {
        Cached& d = m_cache[i];
        if (answered[i] || d.gone || !d.addressNumber || !Covered(sighting.coverage, *d.addressNumber))
            continue;
        // These pointers hold because nothing is appended to m_cache from here on.
        silent.push_back(&d);
    }
    std::sort(silent.begin(), silent.end(), [](const Cached* a, const Cached* b) { return a->id < b->id; });
    for (Cached* silentDevice : silent) {
        Cached& d = *silentDevice;
        // When silence does not count as offline, the device keeps its state and only its span
        // ends.
        if (sighting.markSilentOffline) {
            if (!goOffline(d, sighting.time)) return false;
        } else if (d.spanOpen) {
            // Missed a round: its next sighting opens a new span.
            m_closeSpan->bind(1, d.span);
            if (!m_closeSpan->run()) return fail(*m_closeSpan);
            d.spanOpen = false;
        }
    }
    return true;
}

bool SqlFleetStore::recordSighting(const Sighting& sighting) {
    return write([&] { return sightingLocked(sighting); });
}

// Keys that no record has are passed over without an error. All loading is done before the first
// find(), as loading may move the records.
bool SqlFleetStore::markOffline(const std::vector<std::string>& keys, StoreTime time) {
    return write([&] {
        if (m_explicitIds) {
            startCache();
            for (const std::string& key : keys)
                if (!m_cacheComplete && !loadKey(key)) return false;
        } else if (!loadCache()) {
            return false;
        }
        for (const std::string& key : keys)
            if (Cached* d = find(key); d && !goOffline(*d, time)) return false;
        return true;
    });
}

// Asking again with the same client id returns the run made the first time, so a caller may repeat
// the call after losing the answer. Within a batch the id stands only if the batch commits.
std::optional<std::int64_t> SqlFleetStore::beginRun(const RunStart& run) {
    std::int64_t id = 0;
    const bool ok = write([&] {
        if (!run.clientId.empty()) {
            m_runByClientId->bind(1, run.clientId);
            const SqlStep found = m_runByClientId->step();
            if (found == SqlStep::Error) {
                fail(*m_runByClientId);
                m_runByClientId->reset();
                return false;
            }
            // No row leaves the id at 0, which sends the code on to the insert.
            if (found == SqlStep::Row) id = m_runByClientId->int64(0);
            m_runByClientId->reset();
            if (id != 0) return true;
        }
        m_insertRun->bind(1, std::string_view(RunKindName(run.kind))).bind(2, run.start);
        m_insertRun->bind(3, run.user).bind(4, run.host).bind(5, run.scanSettings);
        m_insertRun->bind(6, run.batchSettings).bind(7, run.productType).bind(8, run.swVersion);
        m_insertRun->bind(9, run.ftpServer).bind(10, run.ftpFile).bind(11, m_site);
        // Null equals nothing in SQL, so runs without a client id are never found by the lookup
        // above.
        if (run.clientId.empty()) m_insertRun->bindNull(12);
        else m_insertRun->bind(12, run.clientId);
        if (m_insertRun->step() != SqlStep::Row) {
            fail(*m_insertRun);
            m_insertRun->reset();
            return false;
        }
        id = m_insertRun->int64(0);
        m_insertRun->reset();
        return true;
    });
    if (!ok) return std::nullopt;
    return id;
}

// The whole list is one transaction, so a failure keeps none of it. Rows are added in list order,
// and run() returns them in that order by their id.
bool SqlFleetStore::recordTargets(std::int64_t runId, const std::vector<RunTarget>& targets) {
    return write([&] {
        for (const RunTarget& t : targets) {
            m_insertTarget->bind(1, runId).bind(2, t.address).bind(3, t.key).bind(4, t.line);
            m_insertTarget->bind(5, t.status).bind(6, t.verdict).bind(7, t.versionBefore);
            m_insertTarget->bind(8, t.versionAfter).bindDouble(9, t.seconds).bind(10, m_site);
            if (!m_insertTarget->run()) return fail(*m_insertTarget);
        }
        return true;
    });
}

bool SqlFleetStore::endRun(std::int64_t runId, StoreTime end, bool incomplete) {
    return write([&] {
        m_endRun->bind(1, runId).bind(2, end).bind(3, std::int64_t{incomplete});
        return m_endRun->run() || fail(*m_endRun);
    });
}

bool SqlFleetStore::markIncomplete(std::int64_t runId) {
    return write([&] {
        m_markIncomplete->bind(1, runId);
        return m_markIncomplete->run() || fail(*m_markIncomplete);
    });
}

// Differs from the other writes in its reach: it follows the read scope, not the site this store
// writes for.
bool SqlFleetStore::forget(const std::string& key) {
    // At the sites reads are scoped to (every site when none is).
    return write([&] {
        // Targets hold the device's key as text, not its row id, so they need a statement of their
        // own.
        auto targets = m_conn->prepare("DELETE FROM run_targets WHERE {key:key} = {key:?1} AND (?2 IS NULL OR site = ?2)");
        auto device = m_conn->prepare("DELETE FROM devices WHERE {key:key} = {key:?1} AND (?2 IS NULL OR site = ?2)");
        if (!targets || !device) return failDb();
        for (SqlStatement* statement : {targets.get(), device.get()}) {
            statement->bind(1, key);
            bindReadSite(*statement, 2);
            if (!statement->run()) return fail(*statement);
        }
        // A record left in memory would make the next sighting update a row that no longer exists,
        // where it should insert a new one.
        m_cacheValid = false;
        return true;
    });
}

// The nested calls see the open batch and write into its transaction.
bool SqlFleetStore::importDevices(const std::vector<StoredDevice>& devices) {
    // Each device as a sighting at its last time, then its first time and state: all in
    // one transaction, so that a failure leaves the file as it was.
    return batch([&](FleetStore&) {
        // Keeps the earlier of the two times. A device known since 500 moves to 200 when the
        // import says 200 and stays at 500 when it says 900.
        auto first = m_conn->prepare(
            "UPDATE devices SET first_seen = CASE WHEN ?2 < first_seen THEN ?2 ELSE first_seen END "
            "WHERE {key:key} = {key:?1} AND site = ?3");
        if (!first) return failDb();
        for (const StoredDevice& d : devices) {
            Sighting sighting;
            // The last time seen becomes the end of the span, and no coverage is given, so no
            // other device is taken for silent.
            sighting.time = d.lastSeen;
            sighting.replies.push_back(d.identity);
            sighting.markSilentOffline = false;
            if (!recordSighting(sighting)) return false;
            first->bind(1, d.key).bind(2, d.firstSeen).bind(3, m_site);
            if (!first->run()) return fail(*first);
            // Only offline needs a step of its own; the sighting has already set new or online by
            // its usual rules.
            if (d.state == StoredState::Offline && !markOffline({d.key}, d.lastSeen)) return false;
        }
        // The first times were changed by SQL alone, so the cached ones may be too late.
        m_cacheValid = false;
        return true;
    });
}

// The cache stays valid: device rows and their last spans, which it mirrors, are not touched.
bool SqlFleetStore::prune(StoreTime now, int keepDays) {
    // This site's rows: each site's writers keep their own.
    return write([&] {
        // Widened before the multiplication, so the product is computed in StoreTime. Thirty days
        // make 2,592,000 seconds.
        const StoreTime cutoff = now - static_cast<StoreTime>(keepDays) * kSecondsPerDay;
        auto changes = m_conn->prepare("DELETE FROM changes WHERE time < ?1 AND site = ?2");
        // The last span of each device stays however old it is, because the time last seen and the
        // last up time are read from it.
        auto spans = m_conn->prepare(
            "DELETE FROM presence WHERE to_time < ?1 AND site = ?2 AND id NOT IN "
            "(SELECT last_span FROM devices WHERE last_span IS NOT NULL AND site = ?2)");
        // Judged by the later of the two times, so a long run that began before the cutoff but
        // ended after it is kept.
        auto runs = m_conn->prepare("DELETE FROM runs WHERE {greatest}(start, \"end\") < ?1 AND site = ?2");
        if (!changes || !spans || !runs) return failDb();
        for (SqlStatement* statement : {changes.get(), spans.get(), runs.get()}) {
            statement->bind(1, cutoff).bind(2, m_site);
            if (!statement->run()) return fail(*statement);
        }
        return true;
    });
}

// Expects the columns of the device select. The fixed-size identity fields are cut to their size
// by CopyField.
StoredDevice SqlFleetStore::deviceFrom(const SqlStatement& row) const {
    StoredDevice d;
    d.key = row.text(0);
    d.keyedByAddress = row.int64(1) != 0;
    d.firstSeen = row.int64(2);
    CopyField(d.identity.ip_address, row.text(3));
    d.state = StateFromText(row.text(4));
    d.offlineSince = row.int64(5);
    // Without a span there is no last sighting to read, so the first one stands in.
    d.lastSeen = row.isNull(6) ? d.firstSeen : row.int64(6);
    CopyField(d.identity.up_time, row.text(7));
    for (std::size_t i = 0; i < kIdentityCount; ++i)
        kIdentity[i].set(d.identity, row.text(kDeviceIdentityColumn + static_cast<int>(i)));
    d.site = row.text(kDeviceSiteColumn);
    return d;
}

// A filter that is not set stays unbound and so lets every row through. Results come in the order
// the rows were added.
std::vector<StoredDevice> SqlFleetStore::devices(const DeviceFilter& filter) const {
    std::lock_guard lock(m_mutex);
    std::vector<StoredDevice> found;
    if (filter.state)
        m_selectDevices->bind(1, std::string_view(StoredStateName(*filter.state)));
    if (filter.productType) m_selectDevices->bind(2, *filter.productType);
    bindReadSite(*m_selectDevices, 3);
    while (m_selectDevices->step() == SqlStep::Row) found.push_back(deviceFrom(*m_selectDevices));
    m_selectDevices->reset();
    return found;
}

// Hands over one device at a time instead of building a list, and stops when the visitor returns
// false. The visitor runs under the lock while the shared statement is in mid-read, so it must not
// call devices() or eachDevice() on this store.
void SqlFleetStore::eachDevice(const DeviceFilter& filter,
                               const std::function<bool(const StoredDevice&)>& visit) const {
    std::lock_guard lock(m_mutex);
    if (filter.state)
        m_selectDevices->bind(1, std::string_view(StoredStateName(*filter.state)));
    if (filter.productType) m_selectDevices->bind(2, *filter.productType);
    bindReadSite(*m_selectDevices, 3);
    while (m_selectDevices->step() == SqlStep::Row)
        if (!visit(deviceFrom(*m_selectDevices))) break;
    m_selectDevices->reset();
}

// Tries the text as a key first, so an address that is itself the key of a record wins over
// devices that merely have it as their last address.
std::optional<StoredDevice> SqlFleetStore::device(const std::string& keyOrAddress) const {
    std::lock_guard lock(m_mutex);
    std::optional<StoredDevice> found;
    for (SqlStatement* query : {m_selectDeviceByKey.get(), m_selectDeviceByAddress.get()}) {
        query->bind(1, keyOrAddress);
        bindReadSite(*query, 2);
        if (query->step() == SqlStep::Row) found = deviceFrom(*query);
        query->reset();
        if (found) break;
    }
    return found;
}

// An empty key means every device. The same holds for presence() and runs().
std::vector<StoredChange> SqlFleetStore::changes(const std::string& key, StoreTime since) const {
    std::lock_guard lock(m_mutex);
    std::vector<StoredChange> found;
    SqlStatement& q = *m_selectChanges;
    if (!key.empty()) q.bind(1, key);
    q.bind(2, since);
    bindReadSite(q, 3);
    while (q.step() == SqlStep::Row)
        found.push_back({q.int64(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5)});
    q.reset();
    return found;
}

std::vector<PresenceSpan> SqlFleetStore::presence(const std::string& key, StoreTime since) const {
    std::lock_guard lock(m_mutex);
    std::vector<PresenceSpan> found;
    SqlStatement& q = *m_selectPresence;
    if (!key.empty()) q.bind(1, key);
    q.bind(2, since);
    bindReadSite(q, 3);
    while (q.step() == SqlStep::Row) found.push_back({q.text(0), q.int64(1), q.int64(2), q.text(3)});
    q.reset();
    return found;
}

// Fills everything but the list of targets, of which it has only the number; run() adds the list.
StoredRun RunFrom(const SqlStatement& row) {
    StoredRun r;
    r.id = row.int64(0);
    r.started.kind = RunKindFromText(row.text(1));
    r.started.start = row.int64(2);
    r.end = row.int64(3);
    r.started.user = row.text(4);
    r.started.host = row.text(5);
    r.started.scanSettings = row.text(6);
    r.started.batchSettings = row.text(7);
    r.started.productType = row.text(8);
    r.started.swVersion = row.text(9);
    r.started.ftpServer = row.text(10);
    r.started.ftpFile = row.text(11);
    r.incomplete = row.int64(12) != 0;
    r.targetCount = static_cast<std::size_t>(row.int64(13));
    r.site = row.text(14);
    return r;
}

// Returns runs with an empty target list to keep a long listing cheap. With a key, only runs that
// had this device as a target are returned.
std::vector<StoredRun> SqlFleetStore::runs(const std::string& key, StoreTime since) const {
    std::lock_guard lock(m_mutex);
    std::vector<StoredRun> found;
    if (!key.empty()) m_selectRuns->bind(1, key);
    m_selectRuns->bind(2, since);
    bindReadSite(*m_selectRuns, 3);
    while (m_selectRuns->step() == SqlStep::Row) found.push_back(RunFrom(*m_selectRuns));
    m_selectRuns->reset();
    return found;
}

// The row is copied out before its statement is reset, and only then are the targets read. An
// unknown id gives nothing.
std::optional<StoredRun> SqlFleetStore::run(std::int64_t id) const {
    std::lock_guard lock(m_mutex);
    m_selectRun->bind(1, id);
    if (m_selectRun->step() != SqlStep::Row) {
        m_selectRun->reset();
        return std::nullopt;
    }
    StoredRun r = RunFrom(*m_selectRun);
    m_selectRun->reset();
    m_selectTargets->bind(1, id);
    while (m_selectTargets->step() == SqlStep::Row) {
        const SqlStatement& t = *m_selectTargets;
        r.targets.push_back({t.text(0), t.text(1), t.text(2), t.text(3), t.text(4), t.text(5),
                             t.text(6), t.real(7)});
    }
    m_selectTargets->reset();
    return r;
}

}  // namespace

// Step v leads from version v to v + 1, so a schema at 3 runs steps 3 and 4, and one already
// current runs none. It neither opens a transaction nor stores the new version: both are left to
// the caller, so that a failed step can be undone.
bool RunSchemaSteps(SqlConnection& connection, int from, const std::string& site, std::string* error) {
    for (int v = from; v < kFleetSchemaVersion; ++v) {
        if (!connection.exec(FleetSchemaStepSql(v, connection.dialect()))) {
            *error = connection.error();
            return false;
        }
        // Steps so marked are followed by statements that take the site's name, run before the
        // next step sees the tables.
        if (!kFleetSchemaSteps[v].adoptsSite) continue;
        for (const char* sql : kAdoptSiteStatements) {
            auto adopt = connection.prepare(sql);
            if (!adopt || !adopt->bind(1, site).run()) {
                *error = adopt ? adopt->error() : connection.error();
                return false;
            }
        }
    }
    return true;
}

// One byte fewer than the array is offered, and the array starts as zeros, so even a cut name ends
// in a zero. No name at all becomes localhost.
std::string DefaultSiteName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
    return name;
}

// The store leaves here only with all its statements prepared. A missing table or column therefore
// shows up now and not at the first write.
std::unique_ptr<FleetStore> MakeSqlFleetStore(std::string location, std::unique_ptr<SqlConnection> connection,
                                              bool readOnly, std::string site, std::string* error) {
    auto store = std::make_unique<SqlFleetStore>(std::move(location), std::move(connection), readOnly,
                                                 std::move(site));
    if (!store->prepare()) {
        *error = store->dbError();
        return nullptr;
    }
    return store;
}

namespace {

// The file as found: refused (with the reason) or fit to hand to SQLite.
struct FileCheck {
    // Empty means that the file may be used; the other fields count only then.
    std::string refusal;
    bool fresh = false;  // missing or empty: a new database
    // Device and inode together identify the file itself, so SameFile can tell later whether its
    // name still leads to it.
    dev_t device = 0;
    ino_t inode = 0;
    // The rights found at the check, from which Open decides whether to tighten them.
    mode_t mode = 0;
    UniqueFd fd;  // held until SQLite opens the file
};

// An empty answer accepts the file. The link case can only match after lstat, as a descriptor
// refers to what was opened. The owner is compared with the effective user, the one file access is
// judged by.
std::string KindRefusal(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_uid != ::geteuid()) return "belongs to another user";
    return {};
}

// Looks at the name first, so that an unfit file is refused without being opened, and then repeats
// the test on the open descriptor. A file that is missing is created, unless the store is to be
// read-only.
FileCheck CheckFile(const std::string& path, bool readOnly) {
    FileCheck check;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        check.refusal = KindRefusal(st);
        if (!check.refusal.empty()) return check;
    } else if (errno != ENOENT || readOnly) {
        // ENOENT gets here only for a read-only open. Otherwise the missing file falls through to
        // O_CREAT below.
        check.refusal = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return check;
    }
    // The descriptor decides, not the name looked at a moment ago: no link followed, a FIFO
    // opened without waiting for a writer.
    const int flags = (readOnly ? O_RDONLY : O_RDWR | O_CREAT) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    UniqueFd fd(::open(path.c_str(), flags, kStoreFileMode));
    if (!fd) {
        // This is what O_NOFOLLOW yields when the name became a link after the first look.
        if (errno == ELOOP) check.refusal = "is a symbolic link";
        else if (errno == EISDIR) check.refusal = "is a folder";
        else check.refusal = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return check;
    }
    if (::fstat(fd.get(), &st) != 0) {
        check.refusal = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return check;
    }
    check.refusal = KindRefusal(st);
    if (!check.refusal.empty()) return check;
    check.device = st.st_dev;
    check.inode = st.st_ino;
    // An empty file has no header to compare, and one just created by the open above is empty as
    // well.
    check.fresh = st.st_size == 0;
    // A file shorter than 16 bytes is refused too, since the read then returns fewer bytes than
    // asked for.
    char header[kSqliteHeaderSize] = {};
    if (!check.fresh &&
        (::pread(fd.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
         std::memcmp(header, kSqliteHeader, sizeof header) != 0)) {
        check.refusal = "is not an SQLite database";
        return check;
    }
    check.mode = st.st_mode;
    check.fd = std::move(fd);
    return check;
}

// False also when the name no longer exists or now leads to something other than a regular file.
bool SameFile(const std::string& path, const FileCheck& check) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == check.device &&
           st.st_ino == check.inode;
}

// The schema's version and how many objects it holds, read together (one read
// transaction), so that a migration committed meanwhile by another process is seen whole.
struct SchemaHead {
    int version = 0;
    std::int64_t objects = 0;
};

// Retries while another connection holds a lock that the busy handler does not wait for
// (a change of journal mode, a file being set up), up to the busy timeout.
template <typename Step>
bool RetryBusy(const SqliteDb& db, Step&& step) {
    constexpr int kPauseMs = 10;
    // Counts the pauses only, at most 500 of 10 ms; time spent inside the step comes on top. The
    // step must be fit to run again from its start.
    for (int waited = 0;; waited += kPauseMs) {
        if (step()) return true;
        const int code = db.errorCode();
        // Any other error ends the loop at once, as waiting would not cure it. The code read is
        // that of the step's last call on this connection.
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= kBusyTimeoutMs) return false;
        sqlite3_sleep(kPauseMs);
    }
}

std::optional<SchemaHead> ReadSchemaHead(const SqliteDb& db) {
    SqliteStatement query(db, "SELECT (SELECT user_version FROM pragma_user_version), "
                              "(SELECT count(*) FROM sqlite_schema)");
    SchemaHead head;
    const bool ok = query && RetryBusy(db, [&] {
        // A try that met a lock leaves the statement unfinished, so each one starts afresh.
        query.reset();
        if (query.step() != SQLITE_ROW) return false;
        head.version = static_cast<int>(query.int64(0));
        head.objects = query.int64(1);
        return true;
    });
    if (!ok) return std::nullopt;
    return head;
}

std::optional<int> UserVersion(const SqliteDb& db) {
    const auto head = ReadSchemaHead(db);
    if (!head) return std::nullopt;
    return head->version;
}

// The mask reduces an extended code to its primary one: 778, a failed write, becomes 10, which is
// SQLITE_IOERR. Must be called before anything else on the connection replaces the error.
std::string Damaged(const std::string& path, const SqliteDb& db) {
    // A full disk or a file system that refuses writes is no fault of the file's.
    switch (db.errorCode() & 0xff) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return Refused(path, "cannot be written (" + db.errorMessage() + ")");
        default:
            return Refused(path, "is damaged or not a database (" + db.errorMessage() + ")");
    }
}

// Takes the file from its version to ours in one transaction; another process may be doing
// the same, so the version is read again once the write lock is held.
bool Migrate(SqliteConnection& connection, const std::string& site, std::string* error) {
    const SqliteDb& db = connection.db();
    // Nothing to roll back when this fails. If the lock was busy, the caller's RetryBusy tries
    // again.
    if (db.exec("BEGIN IMMEDIATE") != SQLITE_OK) {
        *error = db.errorMessage();
        return false;
    }
    // If another process has finished the job meanwhile, this reads the current version, no step
    // runs and an empty transaction is committed.
    const std::optional<int> version = UserVersion(db);
    bool ok = version.has_value();
    if (ok) ok = RunSchemaSteps(connection, *version, site, error);
    if (ok && version.value_or(0) < kFleetSchemaVersion) {
        SqliteStatement set(db, "PRAGMA user_version = 5");
        static_assert(kFleetSchemaVersion == 5, "the pragma above names the version");
        ok = set && set.run();
    }
    if (ok) ok = db.exec("COMMIT") == SQLITE_OK;
    if (!ok) {
        *error = db.errorMessage();
        // Comes after the message is read, as this call would replace it.
        db.exec("ROLLBACK");
    }
    return ok;
}

}  // namespace

// These texts are stored in the database and bound as filters, so changing one would orphan the
// rows already written with it.
const char* StoredStateName(StoredState state) {
    switch (state) {
    case StoredState::New: return "new";
    case StoredState::Online: return "online";
    case StoredState::Offline: return "offline";
    }
    return "new";
}

// Stored in the runs table and matched by RunKindFromText, so each text must stay unique and
// unchanged.
const char* RunKindName(RunKind kind) {
    switch (kind) {
    case RunKind::Upgrade: return "upgrade";
    case RunKind::Batch: return "batch";
    case RunKind::Verification: return "verification";
    case RunKind::Reset: return "reset";
    case RunKind::Scan: return "scan";
    case RunKind::Watch: return "watch";
    case RunKind::Rollout: return "rollout";
    }
    return "scan";
}

std::string DefaultFleetStorePath() {
    return WorkingFile("fleet.db");
}

// Checks come first and writing last: the file, then its owner by schema, then the version, and
// only then the journal mode and the migration. A result without a store carries the reason in its
// message; a message beside a store is only a notice.
FleetStore::Opened FleetStore::Open(const StoreOpenOptions& options) {
    const std::string site = options.site.empty() ? DefaultSiteName() : options.site;
    // A server location skips all the file checks below.
    if (IsPostgresLocation(options.path)) return OpenPostgresFleetStore(options.path, options.readOnly, site);
    Opened opened;
    const bool isDefault = options.path.empty();
    const std::string path = isDefault ? DefaultFleetStorePath() : options.path;
    // Only the default folder is made private; one chosen by the caller keeps its rights.
    if (isDefault && !options.readOnly && !EnsurePrivateDirectory(WorkingDirectory())) {
        opened.message = Refused(path, "cannot be created (its folder " + WorkingDirectory() +
                                           " cannot be made private)");
        return opened;
    }
    FileCheck check = CheckFile(path, options.readOnly);
    if (!check.refusal.empty()) {
        opened.message = Refused(path, check.refusal);
        return opened;
    }

    // Closing any descriptor of the file drops every lock this process holds on it, SQLite's
    // too (another process would then take the WAL for unused and remove it): ours goes first.
    check.fd.reset();
    bool readOnly = options.readOnly;
    int rc = 0;
    std::string error;
    // Neither mode lets SQLite create the file. CheckFile has done so already, and a file that
    // vanished since then is an error, not a reason to start a new one.
    const int mode = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    SqliteDb db = SqliteDb::Open(path, mode | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, &rc, &error);
    if (!db) {
        opened.message = Refused(path, "cannot be opened (" + error + ")");
        return opened;
    }
    // Our descriptor was closed before SQLite opened the name, so the name could have changed
    // hands in between. The comparison has to come after the open to cover that moment.
    if (!SameFile(path, check)) {
        opened.message = Refused(path, "was replaced while it was being opened");
        return opened;
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    const std::optional<SchemaHead> head = ReadSchemaHead(db);
    if (!head) {
        opened.message = Damaged(path, db);
        return opened;
    }
    const std::optional<int> version = head->version;
    // Read before anything is written: another program's database is left as it is.
    if (head->version == 0 && head->objects > 0) {
        // Version 0 with no objects is a new, empty database and goes on to the migration. Version
        // 0 with tables was not made here, since a migration sets the version along with its
        // tables.
        opened.message = Refused(path, "is the database of another program");
        return opened;
    }
    if (*version > kFleetSchemaVersion) {
        if (!readOnly) {
            // The first connection could write, so it is replaced by one that cannot. Settings
            // belong to a connection, which is why the busy timeout is set again below.
            db = SqliteDb::Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                                &rc, &error);
            if (!db) {
                opened.message = Refused(path, "cannot be opened (" + error + ")");
                return opened;
            }
            sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
        }
        readOnly = true;
        opened.message = "The fleet database " + path + " was written by a newer Korvadesk (schema " +
                         std::to_string(*version) + "); it is opened read-only and nothing is recorded.";
    }
    // Comes after the possible reopening, as the setting would be lost with the earlier
    // connection.
    if (db.exec(kCacheSizePragma) != SQLITE_OK) {
        opened.message = Damaged(path, db);
        return opened;
    }
    // The handle moves into the connection, so db must not be used from here on.
    auto connection = std::make_unique<SqliteConnection>(std::move(db));
    const SqliteDb& handle = connection->db();
    if (!readOnly) {
        // WAL: readers never wait for the writer; NORMAL loses nothing a killed process
        // committed (only a power cut may take the last commits).
        SqliteStatement journal(handle, "PRAGMA journal_mode = WAL");
        if (!journal || !RetryBusy(handle, [&] {
                journal.reset();
                return journal.step() == SQLITE_ROW;
            })) {
            opened.message = Damaged(path, handle);
            return opened;
        }
        journal.reset();
        if (handle.exec("PRAGMA synchronous = NORMAL") != SQLITE_OK) {
            opened.message = Damaged(path, handle);
            return opened;
        }
        // Foreign keys still off: a step that builds a table again cascades nothing.
        if (!RetryBusy(handle, [&] { return Migrate(*connection, site, &error); })) {
            opened.message = Refused(path, "cannot be updated to this Korvadesk's schema (" + error + ")");
            return opened;
        }
    } else if (*version < kFleetSchemaVersion) {
        // Reached only when opened read-only. Writable files have been brought up to date by now,
        // and the statements expect the current tables.
        opened.message = Refused(path, "has an older schema and cannot be updated read-only");
        return opened;
    }

    if (handle.exec("PRAGMA foreign_keys = ON") != SQLITE_OK) {
        opened.message = Damaged(path, handle);
        return opened;
    }
    auto store = MakeSqlFleetStore(path, std::move(connection), readOnly, site, &error);
    if (!store) {
        opened.message = Refused(path, "has tables this Korvadesk cannot read (" + error + ")");
        return opened;
    }
    // Ours to keep private; a refused file is left with the rights it had.
    // Through a path descriptor of its own (glibc), whose closing drops no lock; a link is
    // never followed.
    if (!readOnly && (check.mode & 0077) != 0 && SameFile(path, check))
        (void)!::fchmodat(AT_FDCWD, path.c_str(), kStoreFileMode, AT_SYMLINK_NOFOLLOW);
    opened.store = std::move(store);
    opened.readOnly = readOnly;
    // The version found before any migration, 0 for a new file, so the caller can tell whether the
    // schema was changed.
    opened.schemaBefore = head->version;
    return opened;
}
