// The queue that holds a watcher's writes while its server is away: over a store that
// fails as a gone server does (and one whose answers get lost after it committed), and
// over the real PostgreSQL server of the test, stopped and started again.

#include "inventory/store_queue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/paths.h"
#include "support/store_backend.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}

DeviceInfo Reply(const std::string& mac, const std::string& address, const std::string& version, int upTime) {
    DeviceInfo d{};
    Set(d.ip_address, address);
    Set(d.mac_address, mac);
    Set(d.model, "KV-200");
    Set(d.product_type, "KV");
    Set(d.sw_version, version);
    Set(d.up_time, std::to_string(upTime));
    return d;
}

// A watch round: it decides offline itself.
Sighting Round(StoreTime time, std::vector<DeviceInfo> replies) {
    return {time, std::move(replies), {}, false};
}

enum class Link { Up, Down, AnswerLost };

// The server as the queue meets it: up, gone (nothing written), or gone just after it
// committed (written, yet the writer hears a failure).
class FlakyStore final : public FleetStore {
public:
    FlakyStore(std::unique_ptr<FleetStore> real, const Link* link) : m_real(std::move(real)), m_link(link) {}

    bool recordSighting(const Sighting& s) override { return go([&] { return m_real->recordSighting(s); }); }
    std::optional<std::int64_t> beginRun(const RunStart& run) override {
        if (*m_link == Link::Down) return lose();
        auto id = m_real->beginRun(run);
        if (*m_link == Link::AnswerLost) return lose();
        return id;
    }
    bool recordTargets(std::int64_t id, const std::vector<RunTarget>& t) override {
        return go([&] { return m_real->recordTargets(id, t); });
    }
    bool endRun(std::int64_t id, StoreTime end, bool incomplete) override {
        return go([&] { return m_real->endRun(id, end, incomplete); });
    }
    bool forget(const std::string& key) override { return go([&] { return m_real->forget(key); }); }
    bool importDevices(const std::vector<StoredDevice>& d) override { return go([&] { return m_real->importDevices(d); }); }
    bool prune(StoreTime now, int keepDays) override { return go([&] { return m_real->prune(now, keepDays); }); }
    bool markOffline(const std::vector<std::string>& keys, StoreTime time) override {
        return go([&] { return m_real->markOffline(keys, time); });
    }
    bool markIncomplete(std::int64_t id) override { return go([&] { return m_real->markIncomplete(id); }); }
    bool batch(const std::function<bool(FleetStore&)>& work) override {
        return go([&] { return m_real->batch(work); });
    }
    const std::string& path() const override { return m_real->path(); }
    const std::string& site() const override { return m_real->site(); }
    void scopeReads(std::optional<std::string> site) override { m_real->scopeReads(std::move(site)); }
    bool readOnly() const override { return false; }
    std::string lastError() const override { return m_lost ? "server closed the connection unexpectedly" : m_real->lastError(); }
    bool connectionLost() const override { return m_lost; }
    std::vector<StoredDevice> devices(const DeviceFilter& f) const override {
        return *m_link == Link::Down ? std::vector<StoredDevice>{} : m_real->devices(f);
    }
    std::optional<StoredDevice> device(const std::string& k) const override { return m_real->device(k); }
    std::vector<StoredChange> changes(const std::string& k, StoreTime s) const override { return m_real->changes(k, s); }
    std::vector<PresenceSpan> presence(const std::string& k, StoreTime s) const override { return m_real->presence(k, s); }
    std::vector<StoredRun> runs(const std::string& k, StoreTime s) const override { return m_real->runs(k, s); }
    std::optional<StoredRun> run(std::int64_t id) const override { return m_real->run(id); }

private:
    template <typename F>
    bool go(F&& write) {
        m_lost = false;
        if (*m_link == Link::Down) return lost();
        const bool ok = write();
        if (*m_link == Link::AnswerLost) return lost();
        return ok;
    }
    bool lost() {
        m_lost = true;
        return false;
    }
    std::nullopt_t lose() {
        m_lost = true;
        return std::nullopt;
    }

    std::unique_ptr<FleetStore> m_real;
    const Link* m_link;
    bool m_lost = false;
};

// What a store holds, without its ids: the same for every way the writes got there.
std::vector<std::string> Contents(FleetStore& store) {
    std::vector<std::string> out;
    for (const auto& c : store.changes("", 0))
        out.push_back("change " + std::to_string(c.time) + " " + c.key + " " + c.field + " " + c.oldValue + ">" + c.newValue);
    for (const auto& p : store.presence("", 0))
        out.push_back("span " + p.key + " " + std::to_string(p.from) + "-" + std::to_string(p.to));
    for (const auto& r : store.runs("", 0))
        out.push_back(std::string("run ") + RunKindName(r.started.kind) + " " + std::to_string(r.started.start) + "-" +
                      std::to_string(r.end) + (r.incomplete ? " incomplete" : ""));
    for (const auto& d : store.devices({}))
        out.push_back("device " + d.key + " " + StoredStateName(d.state) + " " + FieldText(d.identity.sw_version));
    std::sort(out.begin(), out.end());
    return out;
}

constexpr char kA[] = "00:1a:2b:3c:4d:0a";
constexpr char kB[] = "00:1a:2b:3c:4d:0b";
constexpr char kC[] = "00:1a:2b:3c:4d:0c";

// A watch's writes: a run, rounds with a new version, a reboot, a device gone and back,
// a new one.
using Step = std::function<bool(FleetStore&, std::int64_t& run)>;
std::vector<Step> Script() {
    return {
        [](FleetStore& s, std::int64_t& run) {
            RunStart start;
            start.kind = RunKind::Watch;
            start.start = 1000;
            auto id = s.beginRun(start);
            run = id.value_or(0);
            return id.has_value();
        },
        [](FleetStore& s, std::int64_t&) { return s.recordSighting(Round(1000, {Reply(kA, "10.0.0.1", "1.0", 100), Reply(kB, "10.0.0.2", "1.0", 100)})); },
        [](FleetStore& s, std::int64_t&) { return s.recordSighting(Round(1005, {Reply(kA, "10.0.0.1", "1.0", 105), Reply(kB, "10.0.0.2", "1.0", 105)})); },
        [](FleetStore& s, std::int64_t&) { return s.recordSighting(Round(1010, {Reply(kA, "10.0.0.1", "2.0", 110), Reply(kB, "10.0.0.2", "1.0", 110)})); },
        [](FleetStore& s, std::int64_t&) { return s.recordSighting(Round(1015, {Reply(kA, "10.0.0.1", "2.0", 5), Reply(kB, "10.0.0.2", "1.0", 115)})); },
        [](FleetStore& s, std::int64_t&) { return s.recordSighting(Round(1020, {Reply(kA, "10.0.0.1", "2.0", 10)})); },
        [](FleetStore& s, std::int64_t&) { return s.markOffline({kB}, 1025); },
        [](FleetStore& s, std::int64_t&) { return s.recordSighting(Round(1030, {Reply(kA, "10.0.0.1", "2.0", 20), Reply(kC, "10.0.0.3", "1.0", 7)})); },
        [](FleetStore& s, std::int64_t&) {
            return s.recordSighting(Round(1035, {Reply(kA, "10.0.0.9", "2.0", 25), Reply(kB, "10.0.0.2", "1.0", 300), Reply(kC, "10.0.0.3", "1.0", 12)}));
        },
        [](FleetStore& s, std::int64_t& run) { return s.endRun(run, 1040, false); },
    };
}

std::unique_ptr<FleetStore> OpenFile(const fs::path& path) {
    FleetStore::Opened opened = FleetStore::Open({path.string(), false, "north"});
    EXPECT_TRUE(opened.store) << opened.message;
    return std::move(opened.store);
}

struct Outage {
    const char* name;
    std::vector<Link> links;  // the link during each step of the script
    int reopenAt = -1;        // the watcher killed before this step, and started again
};

class StoreQueueTest : public ::testing::TestWithParam<Outage> {
protected:
    std::unique_ptr<QueuedFleetStore> queued(std::vector<std::string>* said = nullptr, std::size_t bound = 1000) {
        StoreQueueOptions options;
        options.path = (dir.root() / "queue-north.db").string();
        options.bound = bound;
        options.firstRetry = std::chrono::milliseconds(0);
        options.lastRetry = std::chrono::milliseconds(0);
        if (said) options.say = [said](const std::string& line) { said->push_back(line); };
        std::string error;
        auto store = QueuedFleetStore::Open(std::make_unique<FlakyStore>(OpenFile(dir.root() / "fleet.db"), &link),
                                            std::move(options), &error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    ScopedWorkDir dir;
    Link link = Link::Up;
};

TEST_P(StoreQueueTest, EveryWriteArrivesOnceAndInOrder) {
    const Outage& outage = GetParam();
    auto reference = OpenFile(dir.root() / "reference.db");
    std::int64_t referenceRun = 0;
    for (const Step& step : Script()) ASSERT_TRUE(step(*reference, referenceRun));

    auto store = queued();
    ASSERT_TRUE(store);
    std::int64_t run = 0;
    const auto script = Script();
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (static_cast<int>(i) == outage.reopenAt) {
            store.reset();  // all it had is on disk
            store = queued();
            ASSERT_TRUE(store);
        }
        link = i < outage.links.size() ? outage.links[i] : Link::Up;
        EXPECT_TRUE(script[i](*store, run)) << "step " << i;
        if (link != Link::Up) {
            EXPECT_FALSE(store->status().up) << "step " << i;
            EXPECT_GT(store->status().length, 0u) << "step " << i;
        }
    }
    link = Link::Up;
    ASSERT_TRUE(store->drain());
    EXPECT_EQ(store->status().length, 0u);
    EXPECT_TRUE(store->status().up);
    EXPECT_EQ(Contents(*store), Contents(*reference));
}

INSTANTIATE_TEST_SUITE_P(
    Outages, StoreQueueTest,
    ::testing::Values(
        Outage{"NoOutage", {}},
        Outage{"ServerAwayMidWatch", {Link::Up, Link::Up, Link::Down, Link::Down, Link::Down, Link::Down, Link::Down, Link::Down}},
        Outage{"AwayBeforeTheRunStarts", {Link::Down, Link::Down, Link::Down}},
        Outage{"AnswersLostAfterTheCommit",
               {Link::AnswerLost, Link::Up, Link::Up, Link::AnswerLost, Link::Up, Link::AnswerLost, Link::Down}},
        Outage{"AwayToTheEnd", std::vector<Link>(10, Link::Down)},
        Outage{"WatcherKilledDuringTheOutage",
               {Link::Up, Link::Up, Link::Up, Link::Down, Link::Down, Link::Down, Link::Down, Link::Down}, 6},
        Outage{"WatcherKilledWithTheRunStartQueued", {Link::Down, Link::Down, Link::Down, Link::Down}, 3}),
    [](const ::testing::TestParamInfo<Outage>& info) { return std::string(info.param.name); });

TEST_F(StoreQueueTest, PastItsBoundTheOldestPresenceRoundsGoFirstNeverChangesOrRuns) {
    std::vector<std::string> said;
    auto store = queued(&said, 6);
    ASSERT_TRUE(store);
    RunStart start;
    start.kind = RunKind::Watch;
    start.start = 1000;
    const auto run = store->beginRun(start);
    ASSERT_TRUE(run);
    ASSERT_TRUE(store->recordSighting(Round(1000, {Reply(kA, "10.0.0.1", "1.0", 100), Reply(kB, "10.0.0.2", "1.0", 100)})));
    link = Link::Down;
    // Ten rounds that only say both are there, a new version in the middle, B gone.
    for (int i = 1; i <= 10; ++i) {
        const std::string version = i >= 5 ? "2.0" : "1.0";
        ASSERT_TRUE(store->recordSighting(
            Round(1000 + 5 * i, {Reply(kA, "10.0.0.1", version, 100 + 5 * i), Reply(kB, "10.0.0.2", "1.0", 100 + 5 * i)})));
    }
    ASSERT_TRUE(store->markOffline({kB}, 1060));
    ASSERT_TRUE(store->endRun(*run, 1065, false));
    EXPECT_EQ(store->status().length, 6u);
    EXPECT_GT(store->status().dropped, 0u);
    EXPECT_EQ(std::count_if(said.begin(), said.end(), [](const std::string& l) { return l.find("is full") != std::string::npos; }), 1)
        << ::testing::PrintToString(said);

    link = Link::Up;
    ASSERT_TRUE(store->drain());
    std::vector<std::string> changes;
    for (const auto& c : store->changes("", 0)) changes.push_back(c.key + " " + c.field + " " + c.oldValue + ">" + c.newValue + " @" + std::to_string(c.time));
    EXPECT_EQ(changes, (std::vector<std::string>{kA + std::string(" state >new @1000"), kB + std::string(" state >new @1000"),
                                                  kA + std::string(" sw_version 1.0>2.0 @1025"),
                                                  kB + std::string(" state online>offline @1060")}));
    const auto runs = store->runs("", 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].end, 1065);
    // The last round before the gone device's verdict is kept: its span ends where it did.
    const auto spans = store->presence(kB, 0);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans.back().to, 1050);
}

TEST_F(StoreQueueTest, AKilledWatcherLosesNothingItQueued) {
    link = Link::Down;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto store = queued();
        RunStart start;
        start.kind = RunKind::Watch;
        start.start = 2000;
        const auto run = store->beginRun(start);
        bool ok = run.has_value();
        ok = ok && store->recordSighting(Round(2000, {Reply(kA, "10.0.0.1", "1.0", 100)}));
        ok = ok && store->recordSighting(Round(2005, {Reply(kA, "10.0.0.1", "3.0", 105)}));
        ok = ok && store->endRun(*run, 2010, false);
        if (!ok) ::_exit(1);
        ::raise(SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer failed before its kill";

    link = Link::Up;
    auto store = queued();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->status().length, 4u);
    ASSERT_TRUE(store->drain());
    const auto changes = store->changes(kA, 0);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].field, "sw_version");
    EXPECT_EQ(changes[1].newValue, "3.0");
    const auto runs = store->runs("", 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].end, 2010);
}

TEST_F(StoreQueueTest, AReplyComesOutOfTheQueueByteForByte) {
    auto store = queued();
    ASSERT_TRUE(store);
    DeviceInfo hostile = Reply(kA, "10.0.0.1", "1.0", 100);
    // Every field full, with bytes that are no text; the serial number's 63 bytes.
    std::memset(hostile.model, '\xff', sizeof hostile.model - 1);
    std::memset(hostile.serial_number, 'S', sizeof hostile.serial_number - 1);
    const std::string quote = std::string("a'); DROP TABLE devices; --\x01\x7f") + std::string(2, '"');
    ASSERT_EQ(quote.size(), sizeof hostile.description - 1);
    std::memcpy(hostile.description, quote.data(), quote.size());
    link = Link::Down;
    ASSERT_TRUE(store->recordSighting(Round(1000, {hostile})));
    link = Link::Up;
    ASSERT_TRUE(store->drain());
    const auto stored = store->device(kA);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::memcmp(stored->identity.model, hostile.model, sizeof hostile.model), 0);
    EXPECT_EQ(std::memcmp(stored->identity.serial_number, hostile.serial_number, sizeof hostile.serial_number), 0);
    EXPECT_EQ(std::memcmp(stored->identity.description, hostile.description, sizeof hostile.description), 0);
}

TEST_F(StoreQueueTest, TheQueueFileIsPrivateAndNoLinkIsFollowed) {
    auto store = queued();
    ASSERT_TRUE(store);
    struct stat st {};
    ASSERT_EQ(::stat((dir.root() / "queue-north.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    store.reset();

    const fs::path target = dir.root() / "elsewhere.db";
    { std::ofstream(target.string()) << ""; }
    fs::remove(dir.root() / "queue-north.db");
    fs::create_symlink(target, dir.root() / "queue-north.db");
    StoreQueueOptions options;
    options.path = (dir.root() / "queue-north.db").string();
    std::string error;
    EXPECT_FALSE(QueuedFleetStore::Open(OpenFile(dir.root() / "fleet.db"), options, &error));
    EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(StoreQueuePath, ASiteNameBecomesOneSafeFileName) {
    ScopedWorkDir dir;
    for (const std::string site : {"../up", "a/b", "north", ".hidden", "x y"}) {
        const fs::path path = DefaultStoreQueuePath(site);
        EXPECT_EQ(path.parent_path(), fs::path(WorkingDirectory()));
        EXPECT_EQ(path.filename().string().rfind("queue-", 0), 0u) << path;
        EXPECT_EQ(path.filename().string().find('/'), std::string::npos);
    }
    EXPECT_EQ(fs::path(DefaultStoreQueuePath("north")).filename(), "queue-north.db");
}

// Over the real server, stopped and started again.
TEST(StoreQueueOnPostgres, TheServerStoppedAndStartedAgainGetsEveryRoundOnce) {
    ScopedWorkDir dir;
    StoreLocation where(StoreBackend::Postgres, dir.root(), "127.34.11.1");
    KD_REQUIRE_STORE(where);
    FleetStore::Opened opened = FleetStore::Open({where.location(), false, "north"});
    ASSERT_TRUE(opened.store) << opened.message;
    auto reference = OpenFile(dir.root() / "reference.db");
    std::int64_t referenceRun = 0;
    for (const Step& step : Script()) ASSERT_TRUE(step(*reference, referenceRun));

    StoreQueueOptions options;
    options.path = (dir.root() / "queue-north.db").string();
    options.firstRetry = options.lastRetry = std::chrono::milliseconds(0);
    std::vector<std::string> said;
    options.say = [&said](const std::string& line) { said.push_back(line); };
    std::string error;
    auto store = QueuedFleetStore::Open(std::move(opened.store), options, &error);
    ASSERT_TRUE(store) << error;
    const auto script = Script();
    std::int64_t run = 0;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (i == 3) {
            ASSERT_TRUE(where.server()->pause());
        }
        if (i == 8) {
            ASSERT_TRUE(where.server()->resume());
        }
        ASSERT_TRUE(script[i](*store, run)) << "step " << i << ": " << store->lastError();
        if (i >= 3 && i < 8) {
            EXPECT_FALSE(store->status().up) << "step " << i;
        }
    }
    ASSERT_TRUE(store->drain()) << store->lastError();
    EXPECT_EQ(store->status().length, 0u);
    EXPECT_EQ(Contents(*store), Contents(*reference));
    ASSERT_GE(said.size(), 2u);
    EXPECT_NE(said.front().find("cannot be reached"), std::string::npos) << said.front();
    EXPECT_NE(said.back().find("is back"), std::string::npos) << said.back();
}

}  // namespace
