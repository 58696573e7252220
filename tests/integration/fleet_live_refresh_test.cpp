// The Fleet window's live rounds without the window, against stand-ins on 127.141.0.x:
// rows change state as devices go and come, the rounds are recorded as a watch, a change
// of Scan Setting is followed, and a Scan listening on 14902 beside it keeps its replies.

#include "watch/fleet_live_refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovery_engine.h"
#include "inventory/fleet_store.h"
#include "support/device_fleet.h"
#include "support/recording_discovery_sink.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Runs FleetLiveRefresh with a real store and setup file in a temporary directory and checks what
// it reports and records. The refresh calls back on its own thread. Delivered keeps the newest
// rows, a round count, the messages and a failure flag under one mutex, and the test thread blocks
// on its condition variable until a predicate holds. Each test writes setup.ini before start(),
// then changes devices or settings and waits for rows to show it. Stored runs and message boxes
// are read once the refresh has finished.
constexpr auto kBeat = 200ms;
// At 200 ms a beat this leaves room for about 100 rounds; a wait that runs out returns false, so
// the test fails instead of hanging.
constexpr auto kWaitLimit = 20s;

// Broadcast is off and unicast on, so the start and end addresses bound what is asked. An empty
// local value gives the setting with which discovery refuses to start.
std::string ScanSection(const std::string& start, const std::string& end,
                        const std::string& local) {
    return "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\nStartIP=" + start + "\r\nEndIP=" + end +
           "\r\nLOCALIP_INTERFACE=" + local + "\r\n";
}

// What the refresh handed over, from its thread.
class Delivered {
public:
    // The lambdas hold a plain this, so the Delivered object has to outlive the refresh they are
    // given to.
    FleetLiveRefresh::Callbacks callbacks() {
        FleetLiveRefresh::Callbacks c;
        c.round = [this](FleetRefreshRound round) {
            std::lock_guard lock(m_mutex);
            // Only the newest rows are kept. A state that comes and goes between two wake-ups of
            // the waiting thread is not seen.
            m_last = round.rows;
            ++m_rounds;
            m_changed.notify_all();
        };
        c.message = [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(line);
        };
        c.failed = [this] {
            std::lock_guard lock(m_mutex);
            m_failed = true;
            m_changed.notify_all();
        };
        return c;
    }

    // Waits for a round whose rows satisfy pred.
    bool waitRows(const std::function<bool(const FleetRows&)>& pred) {
        std::unique_lock lock(m_mutex);
        // pred runs with m_mutex held, so it must not call back into this object, which would
        // deadlock. The null check covers the time before the first round. Rows already delivered
        // count too, so a wait can return at once.
        return m_changed.wait_for(lock, kWaitLimit, [&] { return m_last && pred(*m_last); });
    }
    // Counts from the start of the refresh, not from the moment of the call.
    bool waitRounds(std::uint64_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kWaitLimit, [&] { return m_rounds >= count; });
    }
    bool waitFailed() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kWaitLimit, [&] { return m_failed; });
    }
    // The shared pointer keeps these rows alive for the caller even when a later round replaces
    // m_last.
    std::shared_ptr<const FleetRows> last() {
        std::lock_guard lock(m_mutex);
        return m_last;
    }
    std::uint64_t rounds() {
        std::lock_guard lock(m_mutex);
        return m_rounds;
    }
    std::vector<std::string> messages() {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<const FleetRows> m_last;
    std::uint64_t m_rounds = 0;
    std::vector<std::string> m_messages;
    bool m_failed = false;
};

// An address without a row gives nullopt, which equals no state, so a missing device compares as
// neither Online nor Offline.
std::optional<StoredState> StateAt(const FleetRows& rows, const std::string& address) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows.row(i).cell(FleetColumn::Address) == address) return rows.row(i).state;
    return std::nullopt;
}

class FleetLiveRefreshTest : public ::testing::Test {
protected:
    void writeScanSetting(const std::string& end) {
        ScopedWorkDir::writeFile(setupPath(), ScanSection("127.141.0.2", end, "127.141.0.1"));
    }
    std::string setupPath() const { return (dir.root() / "setup.ini").string(); }
    std::string storePath() const { return (dir.root() / "fleet.db").string(); }

    // The refresh reports into delivered and boxes, both fixture members. Tests hold the returned
    // pointer as a local, so it is destroyed before them.
    std::unique_ptr<FleetLiveRefresh> start() {
        FleetLiveRefreshOptions options;
        options.choice = {storePath(), false};
        options.setup = ProfileFile(setupPath());
        options.every = kBeat;
        // Loopback has no neighbours to ask first.
        options.sweep.arpRate = -1;
        return std::make_unique<FleetLiveRefresh>(std::move(options), delivered.callbacks(), boxes);
    }

    ScopedWorkDir dir;
    Delivered delivered;
    std::shared_ptr<RecordingMessageBox> boxes = std::make_shared<RecordingMessageBox>();
};

TEST_F(FleetLiveRefreshTest, RowsGoOfflineAndBackAsTheDeviceDoesAndTheWatchIsRecorded) {
    writeScanSetting("127.141.0.4");
    DeviceFleet steady("127.141.0.2");
    // Held by pointer so that this device alone can be taken away and brought back while the
    // steady one keeps running.
    auto leaving = std::make_unique<DeviceFleet>("127.141.0.3");
    auto refresh = start();

    // The inner lambda copies address because the predicate is used after the outer call has
    // returned.
    const auto online = [](const std::string& address) {
        return [address](const FleetRows& rows) {
            return StateAt(rows, address) == StoredState::Online;
        };
    };
    // Both must be online in the same round, so the later offline state is a real change from
    // online and not a device that was never found.
    ASSERT_TRUE(delivered.waitRows([&](const FleetRows& rows) {
        return online("127.141.0.2")(rows) && online("127.141.0.3")(rows);
    }));

    leaving.reset();
    ASSERT_TRUE(delivered.waitRows([](const FleetRows& rows) {
        return StateAt(rows, "127.141.0.3") == StoredState::Offline;
    }));
    EXPECT_EQ(StateAt(*delivered.last(), "127.141.0.2"), StoredState::Online);

    leaving = std::make_unique<DeviceFleet>("127.141.0.3");
    ASSERT_TRUE(delivered.waitRows(online("127.141.0.3")));

    // Stopping and waiting first lets the watch be closed before the store is opened below, where
    // the run must have an end time.
    refresh->stop();
    EXPECT_TRUE(refresh->waitFinished(FleetLiveRefresh::kJoinLimit));
    refresh.reset();
    EXPECT_TRUE(boxes->texts().empty());
    EXPECT_TRUE(delivered.messages().empty());

    FleetStore::Opened opened = FleetStore::Open({storePath(), true});
    ASSERT_TRUE(opened.store) << opened.message;
    const std::optional<StoredDevice> back = opened.store->device("127.141.0.3");
    ASSERT_TRUE(back);
    std::vector<std::string> states;
    for (const StoredChange& c : opened.store->changes(back->key, 0))
        if (c.field == "state") states.push_back(c.oldValue + ">" + c.newValue);
    // The first entry has an empty old value, hence ">new". The step from new to online is not
    // among the recorded changes; only the departure and the return follow.
    EXPECT_EQ(states, (std::vector<std::string>{">new", "online>offline", "offline>online"}));
    // One stretch of presence before the device left and one after it came back.
    EXPECT_EQ(opened.store->presence(back->key, 0).size(), 2u);
    const std::vector<StoredRun> runs = opened.store->runs("", 0);
    // Many rounds make a single run of kind Watch, and its settings text gives the 200 ms beat in
    // seconds, as every=0.2.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].started.kind, RunKind::Watch);
    EXPECT_NE(runs[0].end, 0);
    EXPECT_EQ(runs[0].started.scanSettings,
              "mode=unicast start=127.141.0.2 end=127.141.0.4 interface=127.141.0.1 every=0.2");
}

TEST_F(FleetLiveRefreshTest, AChangedScanSettingIsTakenAtTheNextRound) {
    writeScanSetting("127.141.0.2");
    DeviceFleet devices("127.141.0.2-127.141.0.3");
    auto refresh = start();
    ASSERT_TRUE(delivered.waitRows(
        [](const FleetRows& rows) { return StateAt(rows, "127.141.0.2") == StoredState::Online; }));
    // Tests that the row is absent, not what its state is: the device at .3 is running, but the
    // range ends at .2.
    EXPECT_FALSE(StateAt(*delivered.last(), "127.141.0.3")) << "outside the range";
    writeScanSetting("127.141.0.3");
    // Any state will do here, since the row's appearance already shows that the new end address
    // was read without a restart.
    EXPECT_TRUE(delivered.waitRows(
        [](const FleetRows& rows) { return StateAt(rows, "127.141.0.3").has_value(); }));
}

// The window's Scan keeps listening on 14902; the refresh asks from a port of its own, so
// neither takes the other's replies.
TEST_F(FleetLiveRefreshTest, AScanListeningOn14902BesideItKeepsItsRepliesAndTakesNoneOfItsOwn) {
    writeScanSetting("127.141.0.9");
    DeviceFleet devices("127.141.0.2-127.141.0.9");
    ScanSettings scan;
    scan.broadcast = 0;
    scan.unicast = 1;
    scan.StartIP = "127.141.0.2";
    scan.EndIP = "127.141.0.9";
    scan.LOCALIP_INTERFACE = "127.141.0.1";
    DiscoveryEngine engine;
    SweepOptions sweep;
    sweep.arpRate = -1;
    engine.setSweepOptions(sweep);
    auto sink = std::make_shared<RecordingDiscoverySink>();
    ASSERT_TRUE(engine.start(scan, {}, sink, boxes));
    // All eight addresses from .2 to .9 are found before the refresh starts, so any call the sink
    // records beyond eight comes from later replies.
    ASSERT_TRUE(sink->waitForDevices(8, 10s));

    auto refresh = start();
    // Several rounds of requests to all eight, every device online at the end of them.
    ASSERT_TRUE(delivered.waitRounds(6));
    // Eight online rows show the refresh received its own replies while the Scan was listening.
    EXPECT_TRUE(delivered.waitRows([](const FleetRows& rows) {
        std::size_t online = 0;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows.row(i).state == StoredState::Online) ++online;
        return online == 8;
    }));
    // The refresh ends before the sink is counted, so no further requests of its own can alter the
    // number.
    refresh.reset();
    EXPECT_EQ(sink->addDeviceCalls().size(), 8u) << "the Scan took the refresh's replies";
    engine.stop();
}

// The empty local interface makes discovery fail, and the refresh ends by itself without stop().
// Waiting for it to finish before reading the box means the text is complete; the zero count shows
// that no round was delivered.
TEST_F(FleetLiveRefreshTest, DiscoveryThatCannotStartEndsTheRefreshWithItsMessage) {
    ScopedWorkDir::writeFile(setupPath(), ScanSection("127.141.0.2", "127.141.0.3", ""));
    auto refresh = start();
    ASSERT_TRUE(delivered.waitFailed());
    EXPECT_TRUE(refresh->waitFinished(FleetLiveRefresh::kJoinLimit));
    EXPECT_EQ(boxes->texts(),
              (std::vector<std::string>{"Please set local IP interface in the unicast mode."}));
    EXPECT_EQ(delivered.rounds(), 0u);
}

}  // namespace
