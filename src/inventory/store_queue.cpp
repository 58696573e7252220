/*
 * Puts a disk queue in front of a fleet store, so that writes made while the database cannot be
 * reached wait in a local SQLite file and are replayed in order later. A write is encoded as an Op
 * and goes through submit, which sends it straight on when nothing is queued and otherwise
 * persists it; drainLocked replays the queue in chunks through apply. Runs get local ids at once,
 * mapped to the store's own when they are written there. Reads go to the inner store and do not
 * see queued writes. A second store class puts off opening its database until the first write.
 */
#include "inventory/store_queue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>

#include "app/leading_int.h"
#include "app/paths.h"
#include "app/private_file.h"
#include "app/unique_fd.h"

namespace {

// These numbers are stored in the queue's kind column and outlive the process, so a new kind goes
// at the end; renumbering would make waiting records replay as something else.
enum OpKind : int { kSighting = 1, kOffline, kBeginRun, kTargets, kEndRun, kIncomplete, kPrune };

constexpr int kDrainChunk = 64;
constexpr int kBusyTimeoutMs = 5000;

// Every text field of a reply, in one order for writing and reading.
template <typename Device, typename F>
void ForEachField(Device& d, F&& f) {
    // This order is the format of the queued bodies, which carry no version: moving, adding or
    // dropping a field makes records already waiting read back wrongly. A reply's index is not
    // visited, so EncodeSighting writes it separately.
    f(d.ip_address); f(d.model); f(d.elem8_address); f(d.mac_address); f(d.description);
    f(d.hw_version); f(d.serial_number); f(d.product_type); f(d.sw_version); f(d.elem7_number);
    f(d.elem9_address); f(d.network_mode); f(d.elem11_text); f(d.elem13_number); f(d.elem14_number);
    f(d.elem15_pair); f(d.up_time);
}

// Builds a body of numbers and length-prefixed strings with no tags, so Reader has to make the
// matching calls in the same order.
class Writer {
public:
    Writer& i64(std::int64_t v) {
        // Low byte first, whatever the machine's own order: 258 becomes 02 01 and six zero bytes.
        for (int i = 0; i < 8; ++i) m_out += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xff);
        return *this;
    }
    Writer& str(std::string_view s) {
        i64(static_cast<std::int64_t>(s.size()));
        m_out.append(s.data(), s.size());
        return *this;
    }
    Writer& real(double d) {
        std::int64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        return i64(bits);
    }
    // A device's field: at most 63 bytes, its length in one.
    Writer& field(std::string_view s) {
        m_out += static_cast<char>(s.size());
        m_out.append(s.data(), s.size());
        return *this;
    }
    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
};

// The queue is our own file, yet read as any file is: a length past the end fails the read.
class Reader {
public:
    explicit Reader(std::string_view in) : m_in(in) {}
    // Takes 8 bytes, or fails and gives 0. A failure stays set, so a decoder can make its whole
    // run of reads and test ok() once at the end.
    std::int64_t i64() {
        if (m_in.size() < 8) return fail();
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(m_in[static_cast<std::size_t>(i)]);
        m_in.remove_prefix(8);
        return static_cast<std::int64_t>(v);
    }
    std::string str() {
        const std::int64_t n = i64();
        // The sign is checked before the cast, since a negative length would turn into a huge
        // unsigned one.
        if (!m_ok || n < 0 || static_cast<std::uint64_t>(n) > m_in.size()) {
            fail();
            return {};
        }
        std::string s(m_in.substr(0, static_cast<std::size_t>(n)));
        m_in.remove_prefix(static_cast<std::size_t>(n));
        return s;
    }
    std::string field() {
        if (m_in.empty()) {
            fail();
            return {};
        }
        const std::size_t n = static_cast<unsigned char>(m_in[0]);
        m_in.remove_prefix(1);
        if (n > m_in.size()) {
            fail();
            return {};
        }
        std::string s(m_in.substr(0, n));
        m_in.remove_prefix(n);
        return s;
    }
    double real() {
        const std::int64_t bits = i64();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // A count of items that each take at least one byte.
    std::size_t count() {
        const std::int64_t n = i64();
        // The count is held against the bytes left, so a damaged one cannot make the caller size a
        // huge vector: 1000000 with 40 bytes left fails and gives 0.
        if (!m_ok || n < 0 || static_cast<std::uint64_t>(n) > m_in.size()) {
            fail();
            return 0;
        }
        return static_cast<std::size_t>(n);
    }
    // ok() also asks that nothing is left over, so a body longer than its format is rejected;
    // good() is for use inside loops, while input is still to come.
    bool ok() const { return m_ok && m_in.empty(); }
    bool good() const { return m_ok; }

private:
    std::int64_t fail() {
        m_ok = false;
        return 0;
    }
    std::string_view m_in;
    bool m_ok = true;
};

template <std::size_t N>
void CopyInto(char (&field)[N], const std::string& text) {
    // Zero-filled first and cut to N - 1 bytes, so a terminator remains: 20 bytes of text for a
    // 16-byte field keep their first 15.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

std::string EncodeRunStart(const RunStart& r) {
    Writer w;
    w.i64(static_cast<int>(r.kind)).i64(r.start).str(r.user).str(r.host).str(r.scanSettings);
    w.str(r.batchSettings).str(r.productType).str(r.swVersion).str(r.ftpServer).str(r.ftpFile).str(r.clientId);
    return w.take();
}

std::optional<RunStart> DecodeRunStart(std::string_view body) {
    Reader r(body);
    RunStart s;
    const std::int64_t kind = r.i64();
    // A kind outside the known range becomes Scan before the cast; the run is still kept.
    s.kind = kind >= 0 && kind <= static_cast<int>(kLastRunKind) ? static_cast<RunKind>(kind) : RunKind::Scan;
    s.start = r.i64();
    s.user = r.str();
    s.host = r.str();
    s.scanSettings = r.str();
    s.batchSettings = r.str();
    s.productType = r.str();
    s.swVersion = r.str();
    s.ftpServer = r.str();
    s.ftpFile = r.str();
    s.clientId = r.str();
    if (!r.ok()) return std::nullopt;
    return s;
}

std::string EncodeSighting(const Sighting& s) {
    Writer w;
    w.i64(s.time).i64(s.markSilentOffline ? 1 : 0).i64(static_cast<std::int64_t>(s.coverage.ranges.size()));
    for (const auto& range : s.coverage.ranges) w.i64(range.first).i64(range.last);
    w.i64(static_cast<std::int64_t>(s.replies.size()));
    for (const DeviceInfo& d : s.replies) {
        w.i64(d.index);
        ForEachField(d, [&](const auto& field) { w.field(FieldView(field)); });
    }
    return w.take();
}

std::optional<Sighting> DecodeSighting(std::string_view body) {
    Reader r(body);
    Sighting s;
    s.time = r.i64();
    s.markSilentOffline = r.i64() != 0;
    const std::size_t ranges = r.count();
    for (std::size_t i = 0; i < ranges && r.good(); ++i) {
        DiscoveryCoverage::Range range;
        range.first = static_cast<std::uint32_t>(r.i64());
        range.last = static_cast<std::uint32_t>(r.i64());
        s.coverage.ranges.push_back(range);
    }
    const std::size_t replies = r.count();
    for (std::size_t i = 0; i < replies && r.good(); ++i) {
        DeviceInfo d;
        d.index = static_cast<std::int16_t>(r.i64());
        ForEachField(d, [&](auto& field) { CopyInto(field, r.field()); });
        s.replies.push_back(d);
    }
    if (!r.ok()) return std::nullopt;
    return s;
}

// A device without a MAC address is known by its IP address. seedKnown fills m_known by the
// store's own keys, so the two ways of making a key have to agree.
std::string StoreKey(const DeviceInfo& d) {
    const std::string mac = FieldText(d.mac_address);
    return mac.empty() ? FieldText(d.ip_address) : mac;
}

// Every field but the up time, which moves each round.
std::string IdentityOf(const DeviceInfo& d) {
    Writer w;
    // The up time is recognized by its address inside d, so the fields visited have to be those of
    // d itself, not of a copy. The lengths str writes keep "ab", "c" apart from "a", "bc".
    ForEachField(d, [&](const auto& field) {
        if (static_cast<const void*>(&field) != static_cast<const void*>(&d.up_time)) w.str(FieldView(field));
    });
    return w.take();
}

// Eight draws give four hex digits each, from their low 16 bits: 32 digits, or 128 bits, so two
// processes are very unlikely to choose the same id.
std::string NewClientId() {
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 8; ++i) {
        const unsigned v = random();
        for (int j = 0; j < 4; ++j) id += kHex[(v >> (4 * j)) & 0xf];
    }
    return id;
}

std::string Refusal(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_uid != ::geteuid()) return "belongs to another user";
    return {};
}

}  // namespace

// Keeps different sites in different files: other bytes become % and two hex digits, and % itself
// is among them. "a/b" gives queue-a%2Fb.db.
std::string DefaultStoreQueuePath(const std::string& site) {
    std::string name = "queue-";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const unsigned char c : site) {
        // 6 is the length of "queue-", so a dot as the site's first character is escaped: ".x"
        // gives queue-%2Ex.db, while "a.x" keeps its dot.
        if (std::isalnum(c) || c == '-' || c == '_' || (c == '.' && name.size() > 6)) {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 0xf];
        }
    }
    return WorkingFile(name + ".db");
}

// Checks the file by path, makes or opens it, checks what was opened, and compares the path with
// it again after SQLite's open. inner and error must not be null; a failure destroys inner along
// with the call.
std::unique_ptr<QueuedFleetStore> QueuedFleetStore::Open(std::unique_ptr<FleetStore> inner,
                                                         StoreQueueOptions options, std::string* error) {
    const std::string& path = options.path;
    const std::string refused = "The store queue " + path + " ";
    if (path == DefaultStoreQueuePath(inner->site()) && !EnsurePrivateDirectory(WorkingDirectory())) {
        *error = refused + "cannot be made (its folder cannot be made private)";
        return nullptr;
    }
    struct stat st {};
    // Asked before opening, since opening something that is no regular file can have effects of
    // its own. A missing file passes and is made below.
    if (::lstat(path.c_str(), &st) == 0) {
        if (const std::string why = Refusal(st); !why.empty()) {
            *error = refused + why;
            return nullptr;
        }
    }
    dev_t device = 0;
    ino_t inode = 0;
    {
        // Made (or found) without following a link; closed before SQLite opens it, so that
        // closing it drops none of SQLite's locks.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
        // Without O_EXCL an existing queue is taken up again. O_NONBLOCK keeps the open from
        // waiting on something that is no regular file, and ELOOP is how O_NOFOLLOW reports a
        // link.
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            *error = refused + (errno == ELOOP ? "is a symbolic link"
                                               : "cannot be opened (" + std::string(std::strerror(errno)) + ")");
            return nullptr;
        }
        if (const std::string why = Refusal(st); !why.empty()) {
            *error = refused + why;
            return nullptr;
        }
        // A queue that others may read or write is narrowed to its owner: 0644 becomes 0600.
        if ((st.st_mode & 0077) != 0) (void)!::fchmod(fd.get(), 0600);
        device = st.st_dev;
        inode = st.st_ino;
    }
    int rc = 0;
    std::string why;
    // No SQLITE_OPEN_CREATE: the file exists by now, and SQLite takes an empty one as a new
    // database. FULLMUTEX lets threads share the connection.
    SqliteDb db = SqliteDb::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, &rc, &why);
    if (!db) {
        *error = refused + "cannot be opened (" + why + ")";
        return nullptr;
    }
    // The descriptor was closed before SQLite opened the path, so the name could have come to mean
    // another file in between; a different device or inode number shows that.
    if (::lstat(path.c_str(), &st) != 0 || st.st_dev != device || st.st_ino != inode) {
        *error = refused + "was replaced while it was being opened";
        return nullptr;
    }
    // Set before prepareQueue, so that its statements too wait up to 5 seconds for another
    // connection's lock instead of failing at once.
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    std::unique_ptr<QueuedFleetStore> store(new QueuedFleetStore(std::move(inner), std::move(options), std::move(db)));
    if (!store->prepareQueue(&why)) {
        *error = refused + "cannot be used (" + why + ")";
        return nullptr;
    }
    store->seedKnown();
    return store;
}

// m_backoff reads the member m_options, as the parameter has been moved from by then.
QueuedFleetStore::QueuedFleetStore(std::unique_ptr<FleetStore> inner, StoreQueueOptions options, SqliteDb db)
    : m_inner(std::move(inner)), m_options(std::move(options)), m_db(std::move(db)), m_backoff(m_options.firstRetry) {}

QueuedFleetStore::~QueuedFleetStore() = default;

bool QueuedFleetStore::prepareQueue(std::string* error) {
    // FULL: a queued write is the only copy there is until the server has it.
    const char* setup =
        "PRAGMA journal_mode = WAL;"
        "PRAGMA synchronous = FULL;"
        "CREATE TABLE IF NOT EXISTS queue (seq INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL,"
        " presence INTEGER NOT NULL, body BLOB NOT NULL);"
        "CREATE INDEX IF NOT EXISTS queue_presence ON queue(presence, seq);"
        "CREATE TABLE IF NOT EXISTS runs (local INTEGER PRIMARY KEY AUTOINCREMENT, start BLOB NOT NULL,"
        " store_id INTEGER NOT NULL DEFAULT 0);";
    // AUTOINCREMENT keeps numbers from being used again after rows are deleted: seq stays the
    // order of writing even when the queue has run empty, and an old local id cannot come to name
    // a newer run. The index serves persist's search for the oldest presence round.
    if (m_db.exec(setup) != SQLITE_OK) {
        *error = m_db.errorMessage();
        return false;
    }
    // Runs long written and ended are of no more use; the recent ones may still be named.
    m_db.exec("DELETE FROM runs WHERE store_id <> 0 AND local < (SELECT max(local) FROM runs) - 1000");
    // With 5000 as the highest local id, the deletion takes written runs below 4000. A run whose
    // store_id is 0 stays however old, as no id from the database is recorded for it yet.
    SqliteStatement runs(m_db, "SELECT local, start, store_id FROM runs");
    if (!runs) {
        *error = m_db.errorMessage();
        return false;
    }
    while (runs.step() == SQLITE_ROW) {
        // A start that does not decode is left out, so resolveRun gives 0 for that run and its
        // records are passed over.
        if (auto start = DecodeRunStart(runs.text(1)))
            m_runs[runs.int64(0)] = RunEntry{std::move(*start), runs.int64(2)};
    }
    SqliteStatement count(m_db, "SELECT count(*) FROM queue");
    if (!count || count.step() != SQLITE_ROW) {
        *error = m_db.errorMessage();
        return false;
    }
    m_length = static_cast<std::size_t>(count.int64(0));
    return true;
}

// Gives classify something to compare with after a restart, so that known devices are not taken
// for new. m_lastKeys stays empty unless sightings are queued, and the first round then counts as
// a change.
void QueuedFleetStore::seedKnown() {
    std::lock_guard lock(m_mutex);
    if (!m_inner->readOnly()) {
        for (const StoredDevice& d : m_inner->devices(DeviceFilter{})) {
            if (d.site != m_inner->site()) continue;
            m_known[d.key] = Known{IdentityOf(d.identity), LeadingIntClamped(FieldText(d.identity.up_time)),
                                   d.state != StoredState::Offline};
        }
    }
    // What a queue of an earlier run holds comes after what the server has.
    SqliteStatement queued(m_db, "SELECT kind, body FROM queue ORDER BY seq");
    while (queued && queued.step() == SQLITE_ROW) {
        if (queued.int64(0) == kSighting) {
            // Called for what it leaves in m_known and m_lastKeys; the verdict is not needed.
            if (auto s = DecodeSighting(queued.text(1))) classify(*s);
        } else if (queued.int64(0) == kOffline) {
            Reader r(queued.text(1));
            r.i64();
            std::vector<std::string> keys(r.count());
            for (auto& k : keys) k = r.str();
            noteOffline(keys);
        }
    }
}

// Does not take m_mutex, which submit holds through a whole server write, so asking for the status
// does not wait for the database.
StoreQueueStatus QueuedFleetStore::status() const {
    StoreQueueStatus status;
    status.up = m_up.load();
    status.length = m_length.load();
    status.dropped = m_dropped.load();
    std::vector<double> times;
    {
        std::lock_guard lock(m_timesMutex);
        times = m_writeTimes;
        status.writes = m_writes;
        status.writeSecondsSum = m_writeSum;
    }
    if (!times.empty()) {
        // Of 4 times the median is the third, the upper of the middle two. The 99th percentile of
        // 200 is index 198; of 100 it is the largest.
        std::sort(times.begin(), times.end());
        status.writeMedianSeconds = times[times.size() / 2];
        status.writeP99Seconds = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    return status;
}

void QueuedFleetStore::noteWrite(double seconds) {
    std::lock_guard lock(m_timesMutex);
    // A ring: once it is full, the write count modulo its size points at the oldest time. With a
    // size of 4, the fifth write (m_writes is 4) replaces entry 0.
    if (m_writeTimes.size() < kWriteTimesKept) m_writeTimes.push_back(seconds);
    else m_writeTimes[m_writes % kWriteTimesKept] = seconds;
    ++m_writes;
    m_writeSum += seconds;
}

void QueuedFleetStore::say(const std::string& line) const {
    if (m_options.say) m_options.say(line);
}

// A round is presence only when the same devices answered as in the round before, each
// known, online and as it was, its up time still growing.
bool QueuedFleetStore::classify(const Sighting& sighting) {
    std::vector<std::string> keys;
    keys.reserve(sighting.replies.size());
    bool presence = !sighting.markSilentOffline && !m_lastKeys.empty();
    // The loop does not stop at the first difference, because m_known has to take in the whole
    // round for the next comparison.
    for (const DeviceInfo& reply : sighting.replies) {
        std::string key = StoreKey(reply);
        Known fresh{IdentityOf(reply), LeadingIntClamped(FieldText(reply.up_time)), true};
        auto it = m_known.find(key);
        if (it == m_known.end()) {
            presence = false;
            m_known.emplace(key, std::move(fresh));
        } else {
            // An up time that went down points to a restart: 500 then 20 is a change, 500 then 500
            // is not.
            if (!it->second.online || it->second.identity != fresh.identity || fresh.upTime < it->second.upTime)
                presence = false;
            it->second = std::move(fresh);
        }
        keys.push_back(std::move(key));
    }
    // Sorted and freed of duplicates, so the order of replies or a device answering twice makes no
    // difference. A device that fell silent shows here, as A, B before and A now differ.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys != m_lastKeys) presence = false;
    m_lastKeys = std::move(keys);
    return presence;
}

// An answer after this finds online false, so classify counts it as a change, which a full queue
// does not drop.
void QueuedFleetStore::noteOffline(const std::vector<std::string>& keys) {
    for (const std::string& key : keys)
        if (auto it = m_known.find(key); it != m_known.end()) it->second.online = false;
}

// While the database is away, this keeps writes from each waiting on a connection attempt: until
// m_retryAt they go straight to the queue.
bool QueuedFleetStore::retryDue() const {
    return m_up || std::chrono::steady_clock::now() >= m_retryAt;
}

// The first call of an outage reports it and waits the first retry; later ones double the wait up
// to lastRetry. With 1 and 5 seconds the waits are 1, 2, 4, 5, 5.
void QueuedFleetStore::wentAway() {
    if (m_up || !m_saidAway) {
        const std::string reason = m_inner->lastError();
        say("The fleet database " + m_inner->path() + " cannot be reached" +
            (reason.empty() ? "" : " (" + reason + ")") + "; its records wait in " + m_options.path +
            " until it is back.");
        m_saidAway = true;
    } else {
        m_backoff = std::min(m_backoff * 2, m_options.lastRetry);
    }
    m_up = false;
    m_retryAt = std::chrono::steady_clock::now() + m_backoff;
}

// Gives an id to write to, 0 for a run with nothing to write to, or no value when beginRun failed.
// New ids go into made and not into m_runs, because the batch they belong to may still fail;
// keepRunIds takes them over afterwards.
std::optional<std::int64_t> QueuedFleetStore::resolveRun(FleetStore& store, std::int64_t local,
                                                         std::map<std::int64_t, std::int64_t>& made) {
    auto it = m_runs.find(local);
    if (it == m_runs.end()) return 0;  // a run this queue never started: nothing to write to
    if (it->second.storeId != 0) return it->second.storeId;
    // Several records of one run can share a batch, and the later ones have to find the run the
    // first began.
    if (auto m = made.find(local); m != made.end()) return m->second;
    const std::optional<std::int64_t> id = store.beginRun(it->second.start);
    if (!id) return std::nullopt;
    made[local] = *id;
    return *id;
}

// The result says whether the batch may go on. A body that does not decode gives true, so it
// leaves the queue without holding back the records behind it.
bool QueuedFleetStore::apply(FleetStore& store, const Op& op, std::map<std::int64_t, std::int64_t>& made) {
    Reader r(op.body);
    switch (op.kind) {
    case kSighting: {
        const std::optional<Sighting> s = DecodeSighting(op.body);
        return !s || store.recordSighting(*s);
    }
    case kOffline: {
        const StoreTime time = r.i64();
        std::vector<std::string> keys(r.count());
        for (auto& k : keys) k = r.str();
        return !r.ok() || store.markOffline(keys, time);
    }
    case kBeginRun: {
        const std::int64_t local = r.i64();
        return resolveRun(store, local, made).has_value();
    }
    case kTargets: {
        const std::int64_t local = r.i64();
        std::vector<RunTarget> targets(r.count());
        // The reads follow the order in which recordTargets writes; a change to one has to be made
        // in the other.
        for (RunTarget& t : targets) {
            t.address = r.str();
            t.key = r.str();
            t.line = r.str();
            t.status = r.str();
            t.verdict = r.str();
            t.versionBefore = r.str();
            t.versionAfter = r.str();
            t.seconds = r.real();
        }
        if (!r.ok()) return true;
        const auto id = resolveRun(store, local, made);
        // No id means the run could not be begun and fails the batch, while 0 counts as done.
        return id && (*id == 0 || store.recordTargets(*id, targets));
    }
    case kEndRun: {
        const std::int64_t local = r.i64();
        const StoreTime end = r.i64();
        const bool incomplete = r.i64() != 0;
        if (!r.ok()) return true;
        const auto id = resolveRun(store, local, made);
        return id && (*id == 0 || store.endRun(*id, end, incomplete));
    }
    case kIncomplete: {
        const std::int64_t local = r.i64();
        if (!r.ok()) return true;
        const auto id = resolveRun(store, local, made);
        return id && (*id == 0 || store.markIncomplete(*id));
    }
    case kPrune: {
        const StoreTime now = r.i64();
        const int keepDays = static_cast<int>(r.i64());
        return !r.ok() || store.prune(now, keepDays);
    }
    default: return true;  // of no kind this build writes: nothing to do
    }
}

// Called after the batch has succeeded. From then on resolveRun finds the ids in m_runs and does
// not begin those runs again.
void QueuedFleetStore::keepRunIds(const std::map<std::int64_t, std::int64_t>& made) {
    if (made.empty()) return;
    SqliteStatement set(m_db, "UPDATE runs SET store_id = ?2 WHERE local = ?1");
    for (const auto& [local, id] : made) {
        m_runs[local].storeId = id;
        // Lost with a kill, the id is found again by the run's own.
        if (set) set.bind(1, local).bind(2, id).run();
    }
}

// Appends the records in one transaction, so a batch's writes are queued together or not at all.
// length is a working copy that reaches m_length after the commit, so a rollback leaves the count
// as it was.
bool QueuedFleetStore::persist(const std::vector<Op>& ops) {
    if (m_db.exec("BEGIN IMMEDIATE") != SQLITE_OK) {
        m_lastError = "the store queue " + m_options.path + " cannot be written (" + m_db.errorMessage() + ")";
        return false;
    }
    SqliteStatement insert(m_db, "INSERT INTO queue(kind, presence, body) VALUES (?1, ?2, ?3)");
    SqliteStatement oldest(m_db, "SELECT seq FROM queue WHERE presence = 1 ORDER BY seq LIMIT 1");
    SqliteStatement remove(m_db, "DELETE FROM queue WHERE seq = ?1");
    bool ok = insert && oldest && remove;
    std::size_t length = m_length;
    std::uint64_t dropped = 0;
    for (const Op& op : ops) {
        if (!ok) break;
        // Makes room by dropping the oldest presence round. With a bound of 3 and a queue of
        // presence, change, change, the first goes and the new record becomes the third. With no
        // presence round to drop, the queue grows past its bound.
        if (length >= m_options.bound) {
            oldest.reset();
            if (oldest.step() == SQLITE_ROW) {
                const std::int64_t seq = oldest.int64(0);
                oldest.reset();
                ok = remove.bind(1, seq).run();
                --length;
                ++dropped;
            } else {
                oldest.reset();
            }
        }
        ok = ok && insert.bind(1, std::int64_t{op.kind}).bind(2, std::int64_t{op.presence}).bind(3, op.body).run();
        ++length;
    }
    if (!ok || m_db.exec("COMMIT") != SQLITE_OK) {
        // The message is taken before ROLLBACK, which would replace it.
        m_lastError = "the store queue " + m_options.path + " cannot be written (" + m_db.errorMessage() + ")";
        m_db.exec("ROLLBACK");
        return false;
    }
    m_length = length;
    if (dropped != 0) {
        m_dropped += dropped;
        // Said once until drainLocked has emptied the queue and cleared the flag.
        if (!m_saidFull) {
            m_saidFull = true;
            say("The store queue " + m_options.path + " is full (" + std::to_string(m_options.bound) +
                " records): its oldest presence rounds are dropped; changes and runs are kept.");
        }
    } else if (length > m_options.bound && !m_saidOver) {
        m_saidOver = true;
        say("The store queue " + m_options.path + " holds more than " + std::to_string(m_options.bound) +
            " records, all changes and runs: it grows until the fleet database is back.");
    }
    return true;
}

// Expects m_mutex to be held. True means the queue is empty; false leaves the remaining records in
// place for a later try.
bool QueuedFleetStore::drainLocked() {
    if (m_length == 0) return true;
    int chunk = kDrainChunk;
    std::size_t written = 0;
    for (;;) {
        std::vector<std::pair<std::int64_t, Op>> entries;
        {
            // The select is finalized at the end of this block, so it is not open while the batch
            // runs and the delete follows.
            SqliteStatement next(m_db, "SELECT seq, kind, presence, body FROM queue ORDER BY seq LIMIT ?1");
            if (!next) return false;
            next.bind(1, std::int64_t{chunk});
            while (next.step() == SQLITE_ROW)
                entries.push_back({next.int64(0), Op{static_cast<int>(next.int64(1)), next.int64(2) != 0, next.text(3)}});
        }
        if (entries.empty()) break;
        // New for each batch, as ids from a failed one must not carry over. Trying again in
        // smaller steps relies on batch leaving nothing behind when its work gives false.
        std::map<std::int64_t, std::int64_t> made;
        const bool ok = m_inner->batch([&](FleetStore& s) {
            for (const auto& [seq, op] : entries)
                if (!apply(s, op, made)) return false;
            return true;
        });
        // A lost connection is told apart from a refusal first: here the records are kept, where a
        // refusal costs one of them.
        if (!ok && m_inner->connectionLost()) {
            wentAway();
            return false;
        }
        if (!ok && entries.size() > 1) {
            // One of them is refused: on one at a time, to find it.
            chunk = 1;
            // Nothing has been deleted, so the next pass starts from the same first record. Once
            // that one is written or dropped, chunk goes back to 64.
            continue;
        }
        if (!ok) {
            say("A record in the store queue " + m_options.path + " is refused by the fleet database (" +
                m_inner->lastError() + ") and dropped.");
        } else {
            keepRunIds(made);
        }
        // Deleted after the store has taken them, so a kill in between means a second replay and
        // not a lost record. The entries were read in seq order, so the last number covers the
        // chunk.
        SqliteStatement remove(m_db, "DELETE FROM queue WHERE seq <= ?1");
        if (!remove || !remove.bind(1, entries.back().first).run()) {
            m_lastError = "the store queue " + m_options.path + " cannot be written (" + m_db.errorMessage() + ")";
            return false;
        }
        m_length = m_length > entries.size() ? m_length - entries.size() : 0;
        written += ok ? entries.size() : 0;
        chunk = kDrainChunk;
    }
    m_length = 0;
    if (!m_up || m_saidAway)
        say("The fleet database " + m_inner->path() + " is back; " + std::to_string(written) +
            " queued records are written.");
    m_up = true;
    m_backoff = m_options.firstRetry;
    m_saidAway = m_saidFull = m_saidOver = false;
    return true;
}

// Tries at once without asking retryDue, so a caller need not wait for the next retry time.
bool QueuedFleetStore::drain() {
    std::lock_guard lock(m_mutex);
    return drainLocked();
}

// True means the records are in the database or on disk. Callers such as recordSighting hold
// m_mutex already and it is taken again here, so it has to be a recursive one.
bool QueuedFleetStore::submit(std::vector<Op> ops) {
    std::lock_guard lock(m_mutex);
    m_lastError.clear();
    // Goes straight to the store only when the queue is empty: a newer record overtaking queued
    // ones would arrive out of order, for instance a run's end before its start.
    if (m_length == 0 && retryDue()) {
        std::map<std::int64_t, std::int64_t> made;
        const auto started = std::chrono::steady_clock::now();
        const bool ok = m_inner->batch([&](FleetStore& s) {
            for (const Op& op : ops)
                if (!apply(s, op, made)) return false;
            return true;
        });
        if (ok) {
            noteWrite(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            keepRunIds(made);
            if (!m_up) {
                say("The fleet database " + m_inner->path() + " is back.");
                m_up = true;
                m_backoff = m_options.firstRetry;
                m_saidAway = false;
            }
            return true;
        }
        // The database was reached and refused, so the caller gets the error and the records are
        // not queued.
        if (!m_inner->connectionLost()) {
            m_lastError = m_inner->lastError();
            return false;
        }
        wentAway();
    }
    if (!persist(ops)) return false;
    // The records are on disk by now, so the drain's outcome does not change the answer.
    if (retryDue()) drainLocked();
    return true;
}

namespace {

QueuedFleetStore::Op MakeOp(int kind, std::string body, bool presence = false) {
    return QueuedFleetStore::Op{kind, presence, std::move(body)};
}

}  // namespace

bool QueuedFleetStore::recordSighting(const Sighting& sighting) {
    std::lock_guard lock(m_mutex);
    // classify runs while collecting too, since the next round is compared with this one. Its
    // verdict becomes the mark that lets persist drop the record when the queue is full.
    Op op = MakeOp(kSighting, EncodeSighting(sighting), classify(sighting));
    if (m_collecting) {
        m_collected.push_back(std::move(op));
        return true;
    }
    return submit({std::move(op)});
}

// Gives a local id without waiting for the database's own. The start goes into the runs table
// first and the queued record holds just that id, so later records can point to the run.
std::optional<std::int64_t> QueuedFleetStore::beginRun(const RunStart& run) {
    std::lock_guard lock(m_mutex);
    RunStart start = run;
    // Set before the start is encoded, so a replay sends the same id and the store can find a run
    // it already has.
    if (start.clientId.empty()) start.clientId = NewClientId();
    SqliteStatement insert(m_db, "INSERT INTO runs(start) VALUES (?1)");
    if (!insert || !insert.bind(1, EncodeRunStart(start)).run()) {
        m_lastError = "the store queue " + m_options.path + " cannot be written (" + m_db.errorMessage() + ")";
        return std::nullopt;
    }
    // This is the row inserted above, as m_mutex keeps this object's other inserts off the
    // connection.
    const std::int64_t local = sqlite3_last_insert_rowid(m_db.get());
    m_runs[local] = RunEntry{std::move(start), 0};
    Op op = MakeOp(kBeginRun, Writer().i64(local).take());
    if (m_collecting) {
        m_collected.push_back(std::move(op));
        return local;
    }
    if (!submit({std::move(op)})) return std::nullopt;
    return local;
}

bool QueuedFleetStore::recordTargets(std::int64_t runId, const std::vector<RunTarget>& targets) {
    std::lock_guard lock(m_mutex);
    Writer w;
    w.i64(runId).i64(static_cast<std::int64_t>(targets.size()));
    for (const RunTarget& t : targets) {
        w.str(t.address).str(t.key).str(t.line).str(t.status).str(t.verdict).str(t.versionBefore);
        w.str(t.versionAfter).real(t.seconds);
    }
    Op op = MakeOp(kTargets, w.take());
    if (m_collecting) {
        m_collected.push_back(std::move(op));
        return true;
    }
    return submit({std::move(op)});
}

bool QueuedFleetStore::endRun(std::int64_t runId, StoreTime end, bool incomplete) {
    std::lock_guard lock(m_mutex);
    Op op = MakeOp(kEndRun, Writer().i64(runId).i64(end).i64(incomplete ? 1 : 0).take());
    if (m_collecting) {
        m_collected.push_back(std::move(op));
        return true;
    }
    return submit({std::move(op)});
}

bool QueuedFleetStore::markIncomplete(std::int64_t runId) {
    std::lock_guard lock(m_mutex);
    Op op = MakeOp(kIncomplete, Writer().i64(runId).take());
    if (m_collecting) {
        m_collected.push_back(std::move(op));
        return true;
    }
    return submit({std::move(op)});
}

bool QueuedFleetStore::prune(StoreTime now, int keepDays) {
    std::lock_guard lock(m_mutex);
    Op op = MakeOp(kPrune, Writer().i64(now).i64(keepDays).take());
    if (m_collecting) {
        m_collected.push_back(std::move(op));
        return true;
    }
    return submit({std::move(op)});
}

bool QueuedFleetStore::markOffline(const std::vector<std::string>& keys, StoreTime time) {
    std::lock_guard lock(m_mutex);
    // Noted before the record is written, so the next answer from one of these devices counts as a
    // change.
    noteOffline(keys);
    Writer w;
    w.i64(time).i64(static_cast<std::int64_t>(keys.size()));
    for (const std::string& k : keys) w.str(k);
    Op op = MakeOp(kOffline, w.take());
    if (m_collecting) {
        m_collected.push_back(std::move(op));
        return true;
    }
    return submit({std::move(op)});
}

// Runs the work against this object with its writes collected, then submits them together; a
// nested batch joins the outer one. A collected write answers true at once, so a refusal shows in
// the batch's result. Reads inside the work do not see what is collected.
bool QueuedFleetStore::batch(const std::function<bool(FleetStore&)>& work) {
    std::lock_guard lock(m_mutex);
    if (m_collecting) return work(*this);
    m_collecting = true;
    m_collected.clear();
    const bool ok = work(*this);
    m_collecting = false;
    // Emptied whatever the result, so writes collected by work that gives false are discarded.
    std::vector<Op> ops = std::exchange(m_collected, {});
    if (!ok) return false;
    if (ops.empty()) return true;
    return submit(std::move(ops));
}

// Not queued: it goes straight to the inner store, whose result is the answer. importDevices does
// the same.
bool QueuedFleetStore::forget(const std::string& key) {
    std::lock_guard lock(m_mutex);
    return m_inner->forget(key);
}

bool QueuedFleetStore::importDevices(const std::vector<StoredDevice>& devices) {
    std::lock_guard lock(m_mutex);
    return m_inner->importDevices(devices);
}

const std::string& QueuedFleetStore::path() const {
    return m_inner->path();
}

const std::string& QueuedFleetStore::site() const {
    return m_inner->site();
}

void QueuedFleetStore::scopeReads(std::optional<std::string> site) {
    m_inner->scopeReads(std::move(site));
}

bool QueuedFleetStore::readOnly() const {
    return m_inner->readOnly();
}

std::string QueuedFleetStore::lastError() const {
    std::lock_guard lock(m_mutex);
    // The queue's own error comes first; submit clears it at its start, so the inner store's text
    // can show through afterwards.
    return m_lastError.empty() ? m_inner->lastError() : m_lastError;
}

bool QueuedFleetStore::connectionLost() const {
    return m_inner->connectionLost();
}

std::vector<StoredDevice> QueuedFleetStore::devices(const DeviceFilter& filter) const {
    return m_inner->devices(filter);
}

std::optional<StoredDevice> QueuedFleetStore::device(const std::string& keyOrAddress) const {
    return m_inner->device(keyOrAddress);
}

std::vector<StoredChange> QueuedFleetStore::changes(const std::string& key, StoreTime since) const {
    return m_inner->changes(key, since);
}

std::vector<PresenceSpan> QueuedFleetStore::presence(const std::string& key, StoreTime since) const {
    return m_inner->presence(key, since);
}

std::vector<StoredRun> QueuedFleetStore::runs(const std::string& key, StoreTime since) const {
    return m_inner->runs(key, since);
}

std::optional<StoredRun> QueuedFleetStore::run(std::int64_t id) const {
    return m_inner->run(id);
}

namespace {

// Opens its database at the first write and tries again at the next one when that fails. Reads do
// not open it and give empty results until then. site() answers without the store, which lets a
// queue's Open ask for it early.
class DeferredFleetStore final : public FleetStore {
public:
    DeferredFleetStore(std::function<FleetStore::Opened()> open, std::string location, std::string site)
        : m_open(std::move(open)), m_location(std::move(location)), m_site(std::move(site)) {}

    bool recordSighting(const Sighting& s) override { return write([&](FleetStore& f) { return f.recordSighting(s); }); }
    std::optional<std::int64_t> beginRun(const RunStart& run) override {
        if (!ready()) return std::nullopt;
        return m_store->beginRun(run);
    }
    bool recordTargets(std::int64_t id, const std::vector<RunTarget>& t) override {
        return write([&](FleetStore& f) { return f.recordTargets(id, t); });
    }
    bool endRun(std::int64_t id, StoreTime end, bool incomplete) override {
        return write([&](FleetStore& f) { return f.endRun(id, end, incomplete); });
    }
    bool forget(const std::string& key) override { return write([&](FleetStore& f) { return f.forget(key); }); }
    bool importDevices(const std::vector<StoredDevice>& d) override {
        return write([&](FleetStore& f) { return f.importDevices(d); });
    }
    bool prune(StoreTime now, int keepDays) override { return write([&](FleetStore& f) { return f.prune(now, keepDays); }); }
    bool markOffline(const std::vector<std::string>& keys, StoreTime time) override {
        return write([&](FleetStore& f) { return f.markOffline(keys, time); });
    }
    bool markIncomplete(std::int64_t id) override { return write([&](FleetStore& f) { return f.markIncomplete(id); }); }
    bool batch(const std::function<bool(FleetStore&)>& work) override {
        return write([&](FleetStore& f) { return f.batch(work); });
    }

    const std::string& path() const override { return m_store ? m_store->path() : m_location; }
    const std::string& site() const override { return m_site; }
    void scopeReads(std::optional<std::string> site) override {
        // Kept so that ready() can apply it to a store opened later.
        m_scope = site;
        if (m_store) m_store->scopeReads(std::move(site));
    }
    bool readOnly() const override { return m_store && m_store->readOnly(); }
    std::string lastError() const override { return m_store ? m_store->lastError() : m_error; }
    // Until there is a store, the last failed opening decides: unreachable makes a queue keep the
    // records, while another failure counts as a refusal.
    bool connectionLost() const override { return m_store ? m_store->connectionLost() : m_unreachable; }

    std::vector<StoredDevice> devices(const DeviceFilter& f) const override {
        return m_store ? m_store->devices(f) : std::vector<StoredDevice>{};
    }
    std::optional<StoredDevice> device(const std::string& k) const override {
        return m_store ? m_store->device(k) : std::nullopt;
    }
    std::vector<StoredChange> changes(const std::string& k, StoreTime s) const override {
        return m_store ? m_store->changes(k, s) : std::vector<StoredChange>{};
    }
    std::vector<PresenceSpan> presence(const std::string& k, StoreTime s) const override {
        return m_store ? m_store->presence(k, s) : std::vector<PresenceSpan>{};
    }
    std::vector<StoredRun> runs(const std::string& k, StoreTime s) const override {
        return m_store ? m_store->runs(k, s) : std::vector<StoredRun>{};
    }
    std::optional<StoredRun> run(std::int64_t id) const override { return m_store ? m_store->run(id) : std::nullopt; }

private:
    bool ready() {
        if (m_store) return true;
        FleetStore::Opened opened = m_open();
        // A store that opened read-only is turned down as well, since ready() is called for
        // writes.
        if (!opened.store || opened.readOnly) {
            m_unreachable = opened.unreachable;
            m_error = opened.message;
            // The reason alone, as a lost connection gives it.
            const std::string marker = "cannot be reached (";
            // From "cannot be reached (timed out)." this leaves "timed out", around which wentAway
            // puts its own sentence. The last bracket is searched for, so brackets inside the
            // reason stay.
            const auto from = m_error.find(marker);
            const auto to = m_error.rfind(')');
            if (opened.unreachable && from != std::string::npos && to != std::string::npos && to > from)
                m_error = m_error.substr(from + marker.size(), to - from - marker.size());
            return false;
        }
        m_store = std::move(opened.store);
        m_store->scopeReads(m_scope);
        return true;
    }
    template <typename F>
    bool write(F&& f) {
        return ready() && f(*m_store);
    }

    std::function<FleetStore::Opened()> m_open;
    std::string m_location;
    std::string m_site;
    std::optional<std::string> m_scope;
    std::unique_ptr<FleetStore> m_store;
    // True from the start, so before the first attempt the store counts as away and not as
    // refusing.
    bool m_unreachable = true;
    std::string m_error;
};

}  // namespace

// open is not called here, so making the store does not touch the database.
std::unique_ptr<FleetStore> MakeDeferredFleetStore(std::function<FleetStore::Opened()> open, std::string location,
                                                   std::string site) {
    return std::make_unique<DeferredFleetStore>(std::move(open), std::move(location), std::move(site));
}
