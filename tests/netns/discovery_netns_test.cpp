#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/discovery_engine.h"
#include "support/device_fleet.h"
#include "support/discovery_test_helpers.h"
#include "support/net_namespace.h"
#include "support/recording_discovery_sink.h"
#include "support/recording_message_box.h"

// Broadcast discovery and sweeps of non-loopback ranges, each inside namespaces of its
// own: the engine's thread is started while the test thread is inside the host namespace
// and stays there for its whole life.

namespace {

using namespace std::chrono_literals;
using testnet::NetNamespace;

class DiscoveryInNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        host = std::make_unique<NetNamespace>("dischost");
    }
    void TearDown() override {
        // The run must be gone before its namespace is.
        if (sink) engine.stop();
    }

    bool startInHost(const ScanSettings& settings, std::vector<std::string> interfaces) {
        sink = std::make_shared<RecordingDiscoverySink>();
        auto inside = host->enter();
        return engine.start(settings, std::move(interfaces), sink, boxes);
    }

    std::unique_ptr<NetNamespace> host;
    std::shared_ptr<RecordingMessageBox> boxes = std::make_shared<RecordingMessageBox>();
    std::shared_ptr<RecordingDiscoverySink> sink;
    DiscoveryEngine engine;
};

TEST_F(DiscoveryInNamespaces, BroadcastFindsTheDevicesBehindTwoHostAddresses) {
    NetNamespace left("disclan1"), right("disclan2");
    host->addVethTo("h1", left, "d1");
    host->addVethTo("h2", right, "d2");
    host->addAddress("h1", "10.77.1.1/24");
    host->addAddress("h2", "10.77.2.1/24");
    left.addAddress("d1", "10.77.1.2/24");
    left.addAddress("d1", "10.77.1.3/24");
    right.addAddress("d2", "10.77.2.2/24");
    DeviceFleet leftDevices("10.77.1.2,10.77.1.3", {"--broadcast"}, {left.name()});
    DeviceFleet rightDevices("10.77.2.2", {"--broadcast"}, {right.name()});

    ASSERT_TRUE(startInHost(ScanSettings{}, {"10.77.1.1", "10.77.2.1"}));
    ASSERT_TRUE(sink->waitForDevices(3, 5s)) << sink->paneTexts().size();
    std::this_thread::sleep_for(200ms);

    const auto lines = sink->paneTexts();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "10.77.1.1 : Send broadcast packet OK!.");
    EXPECT_EQ(lines[1], "10.77.2.1 : Send broadcast packet OK!.");
    EXPECT_EQ(lines.size(), 5u);
    for (const char* ip : {"10.77.1.2", "10.77.1.3", "10.77.2.2"}) {
        EXPECT_EQ(CountStartingWith(lines, ReplyLinePrefix(ip)), 1u) << ip;
        ASSERT_TRUE(sink->table().findByIp(ip).has_value()) << ip;
        EXPECT_STREQ(sink->table().findByIp(ip)->product_type, "KVP100");
    }
    EXPECT_TRUE(engine.running());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(engine.lastResult(), 0);
}

// In broadcast mode a datagram over the buffer is a failed receive that the run goes past,
// another source port is ignored, and a repeat shows twice in the pane but once in the list.
TEST_F(DiscoveryInNamespaces, BroadcastGoesPastFaultyRepliesAndListsARepeatOnce) {
    NetNamespace lan("disclan");
    host->addVethTo("h1", lan, "d1");
    host->addAddress("h1", "10.83.0.1/24");
    for (const char* a : {"10.83.0.2/24", "10.83.0.3/24", "10.83.0.4/24"}) lan.addAddress("d1", a);
    DeviceFleet oversize("10.83.0.2", {"--broadcast", "--fault", "oversize"}, {lan.name()});
    DeviceFleet otherPort("10.83.0.3", {"--broadcast", "--fault", "other-port"}, {lan.name()});
    DeviceFleet twice("10.83.0.4", {"--broadcast", "--fault", "twice"}, {lan.name()});

    ASSERT_TRUE(startInHost(ScanSettings{}, {"10.83.0.1"}));
    ASSERT_TRUE(sink->waitUntil([this] { return sink->addDeviceCalls().size() >= 2; }, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(oversize.discoveryRequests("10.83.0.2"), 1u);
    EXPECT_EQ(otherPort.discoveryRequests("10.83.0.3"), 1u);

    const auto lines = sink->paneTexts();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "10.83.0.1 : Send broadcast packet OK!.");
    EXPECT_EQ(lines[1].rfind("> Device IP Address: 10.83.0.4,  Port:14901.  ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], lines[1]);
    EXPECT_EQ(sink->table().size(), 1u);
    EXPECT_TRUE(sink->table().findByIp("10.83.0.4").has_value());
    EXPECT_TRUE(engine.running());
    EXPECT_TRUE(engine.stop());
    EXPECT_EQ(engine.lastResult(), 0);
}

TEST_F(DiscoveryInNamespaces, OnlyTheFirstFiftyAddressesTakePart) {
    NetNamespace lan("disclan");
    host->addVethTo("h1", lan, "d1");
    std::vector<std::string> interfaces;
    for (int n = 1; n <= 60; ++n) {
        interfaces.push_back("10.79.0." + std::to_string(n));
        host->addAddress("h1", interfaces.back() + "/24");
    }
    ASSERT_TRUE(startInHost(ScanSettings{}, interfaces));
    ASSERT_TRUE(sink->waitForPaneLines(50, 5s));
    std::this_thread::sleep_for(100ms);
    const auto lines = sink->paneTexts();
    ASSERT_EQ(lines.size(), 50u);
    for (int n = 0; n < 50; ++n)
        EXPECT_EQ(lines[n], interfaces[n] + " : Send broadcast packet OK!.");
}

TEST_F(DiscoveryInNamespaces, TheLastAddressFailingToBindFailsTheBroadcastRun) {
    NetNamespace lan("disclan");
    host->addVethTo("h1", lan, "d1");
    host->addAddress("h1", "10.80.0.1/24");
    ASSERT_TRUE(startInHost(ScanSettings{}, {"10.80.0.1", "203.0.113.9"}));
    ASSERT_TRUE(sink->waitUntil([this] { return !engine.running(); }, 5s));
    const auto lines = sink->paneTexts();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "10.80.0.1 : Send broadcast packet OK!.");
    EXPECT_EQ(lines[1].rfind("203.0.113.9 : ", 0), 0u);  // sent or not: the unbound socket's fate
    EXPECT_EQ(lines[2], "Udp_Listen: InitBroadCastSocket failed, ret -1");
    EXPECT_EQ(engine.lastResult(), -1);
}

TEST_F(DiscoveryInNamespaces, AnEarlierAddressFailingToBindDoesNotFailTheBroadcastRun) {
    NetNamespace lan("disclan");
    host->addVethTo("h1", lan, "d1");
    host->addAddress("h1", "10.84.0.1/24");
    lan.addAddress("d1", "10.84.0.2/24");
    DeviceFleet device("10.84.0.2", {"--broadcast"}, {lan.name()});
    ASSERT_TRUE(startInHost(ScanSettings{}, {"203.0.113.9", "10.84.0.1"}));
    ASSERT_TRUE(sink->waitForDevices(1, 5s)) << sink->paneTexts().size();
    const auto lines = sink->paneTexts();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("203.0.113.9 : ", 0), 0u);  // sent or not: the unbound socket's fate
    EXPECT_EQ(lines[1], "10.84.0.1 : Send broadcast packet OK!.");
    EXPECT_EQ(CountStartingWith(lines, "Udp_Listen"), 0u);
    EXPECT_TRUE(engine.running());
    EXPECT_TRUE(engine.stop());
    EXPECT_EQ(engine.lastResult(), 0);
}

// The last addresses cannot be sent to (no route, no broadcast permission): each gets the
// failure line, the sweep goes on and ends after 255.255.255.255 without wrapping.
TEST_F(DiscoveryInNamespaces, ASweepEndingAtTheTopAddressFailsItsSendsAndStops) {
    host->addAddress("lo", "10.85.0.1/32");
    const ScanSettings settings = Unicast("255.255.255.254", "255.255.255.255", "10.85.0.1");
    ASSERT_TRUE(startInHost(settings, {}));
    ASSERT_TRUE(sink->waitUntil([this] { return engine.progress().sweep_done.load(); }, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink->paneTexts(),
              std::vector<std::string>(2, "10.85.0.1 : Failed to send unicast packet."));
    EXPECT_EQ(engine.progress().sweep_total, 2);
    EXPECT_TRUE(engine.running());
    EXPECT_TRUE(engine.stop());
    EXPECT_EQ(engine.lastResult(), 0);
    EXPECT_EQ(engine.progress().unicast_status, 0);
}

// A sweep of a segment where nobody answers: every request waits for its neighbour to
// resolve, the limit of requests in flight is reached and sends are held back for
// seconds. Stop must still end it at once.
TEST_F(DiscoveryInNamespaces, StopEndsASweepHeldUpByNeighbourResolution) {
    SweepOptions options;
    options.inFlightLimit = 256;  // the room of one default socket; the range is far more
    engine.setSweepOptions(options);
    NetNamespace silent("discsilent");
    host->addVethTo("h1", silent, "d1");
    host->addAddress("h1", "10.81.0.1/20");
    silent.up("d1");
    const ScanSettings settings = Unicast("10.81.0.2", "10.81.15.254", "10.81.0.1");
    ASSERT_TRUE(startInHost(settings, {}));
    ASSERT_TRUE(sink->waitForPaneLines(100, 5s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(engine.progress().sweep_done) << "the sweep was not held up at all";
    EXPECT_TRUE(engine.progress().sweep_started);
    EXPECT_EQ(engine.progress().sweep_total, 4093);  // known while the sweep still sends
    const std::size_t sentBeforeStop = sink->paneTexts().size();
    std::printf("%zu requests out before the stop\n", sentBeforeStop);
    EXPECT_LT(sentBeforeStop, 4093u);

    ExpectStopsPromptlyWithoutAFailure(engine);
    EXPECT_FALSE(engine.progress().sweep_done);
    const auto lines = sink->paneTexts();
    EXPECT_EQ(CountStartingWith(lines, "10.81.0.1 : Failed to send unicast packet."), 0u);
}

// The same held-up sweep, left alone, still sends to every address of the range.
TEST_F(DiscoveryInNamespaces, AHeldUpSweepIsNotCutShort) {
    NetNamespace silent("discsilent");
    host->addVethTo("h1", silent, "d1");
    host->addAddress("h1", "10.82.0.1/23");
    silent.up("d1");
    const ScanSettings settings = Unicast("10.82.0.2", "10.82.1.254", "10.82.0.1");
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(startInHost(settings, {}));
    ASSERT_TRUE(sink->waitUntil([this] { return engine.progress().sweep_done.load(); }, 60s));
    const auto took = std::chrono::steady_clock::now() - before;
    const auto lines = sink->paneTexts();
    EXPECT_EQ(CountStartingWith(lines, "10.82.0.1 : Send Unicast Packet OK."), 509u);
    EXPECT_EQ(lines.size(), 509u);
    std::printf("sweep of 509 silent addresses took %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

}  // namespace
