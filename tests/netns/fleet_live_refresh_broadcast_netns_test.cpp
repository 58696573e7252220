// The Fleet window's live rounds under broadcast scan settings, between two namespaces of
// the test's own (host 10.141.0.1, stand-ins .2 and .3): the rounds' broadcasts leave from a
// port of their own, so a broadcast Scan listening on 14902 beside them keeps its replies
// and takes none of theirs, and a device that stops answering goes offline.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovery_engine.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/recording_discovery_sink.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "watch/fleet_live_refresh.h"

namespace {

using namespace std::chrono_literals;
using testnet::NetNamespace;

std::optional<StoredState> StateAt(const FleetRows& rows, const std::string& address) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows.row(i).cell(FleetColumn::Address) == address) return rows.row(i).state;
    return std::nullopt;
}

class LatestRows {
public:
    FleetLiveRefresh::Callbacks callbacks() {
        FleetLiveRefresh::Callbacks c;
        c.round = [this](FleetRefreshRound round) {
            std::lock_guard lock(m_mutex);
            m_rows = round.rows;
            m_changed.notify_all();
        };
        return c;
    }
    bool waitFor(const std::function<bool(const FleetRows&)>& pred) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_rows && pred(*m_rows); });
    }

    std::shared_ptr<const FleetRows> last() {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<const FleetRows> m_rows;
};

TEST(FleetLiveRefreshBroadcast, BesideABroadcastScanOn14902AndADeviceGoingOffline) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    NetNamespace host("flrh"), devices("flrd");
    host.addVethTo("h0", devices, "d0");
    host.addAddress("h0", "10.141.0.1/24");
    devices.addAddress("d0", "10.141.0.2/24");
    devices.addAddress("d0", "10.141.0.3/24");
    DeviceFleet steady("10.141.0.2", {"--broadcast"}, {.netns = devices.name()});
    auto leaving =
        std::make_unique<DeviceFleet>("10.141.0.3", std::vector<std::string>{"--broadcast"},
                                      DeviceFleetOptions{.netns = devices.name()});

    ScopedWorkDir dir;
    ScopedWorkDir::writeFile(dir.root() / "setup.ini",
                             "[Scan Setting]\r\nbroadcast=1\r\nunicast=0\r\n");
    auto boxes = std::make_shared<RecordingMessageBox>();
    auto inside = host.enter();

    LatestRows latest;
    FleetLiveRefreshOptions options;
    options.choice = {(dir.root() / "fleet.db").string(), false};
    options.setup = ProfileFile((dir.root() / "setup.ini").string());
    options.every = 300ms;
    options.localInterfaces = [] { return std::vector<std::string>{"10.141.0.1"}; };
    auto refresh = std::make_unique<FleetLiveRefresh>(options, latest.callbacks(), boxes);
    ASSERT_TRUE(latest.waitFor([](const FleetRows& rows) {
        return StateAt(rows, "10.141.0.2") == StoredState::Online &&
               StateAt(rows, "10.141.0.3") == StoredState::Online;
    }));

    // A Scan now: its socket on 14902 is the newest there.
    ScanSettings scan;  // broadcast
    DiscoveryEngine engine;
    auto sink = std::make_shared<RecordingDiscoverySink>();
    ASSERT_TRUE(engine.start(scan, {"10.141.0.1"}, sink, boxes));
    ASSERT_TRUE(sink->waitForDevices(2, 10s));

    leaving.reset();
    ASSERT_TRUE(latest.waitFor(
        [](const FleetRows& rows) { return StateAt(rows, "10.141.0.3") == StoredState::Offline; }));
    // Three rounds and more since the Scan began: the device still answering stays online.
    EXPECT_EQ(StateAt(*latest.last(), "10.141.0.2"), StoredState::Online);
    refresh.reset();
    EXPECT_EQ(sink->addDeviceCalls().size(), 2u) << "the Scan took the rounds' replies";
    EXPECT_TRUE(boxes->texts().empty());
    engine.stop();
}

}  // namespace
