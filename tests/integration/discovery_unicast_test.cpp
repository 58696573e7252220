#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/address.h"
#include "discovery/discovery_engine.h"
#include "support/device_fleet.h"
#include "support/discovery_test_helpers.h"
#include "support/recording_discovery_sink.h"
#include "support/recording_message_box.h"
#include "support/wait_for.h"

// Unicast discovery against the stand-in device on loopback. Each test uses its own
// /24 inside 127.4.50.0 - 127.4.99.255 so that ctest may run them in parallel.

namespace {

using namespace std::chrono_literals;

class UnicastDiscovery : public ::testing::Test {
protected:
    void startRun(const std::string& start, const std::string& end, const std::string& iface) {
        sink = std::make_shared<RecordingDiscoverySink>();
        ASSERT_TRUE(engine.start(Unicast(start, end, iface), {}, sink, boxes));
    }
    bool waitSweepDone() {
        return sink->waitUntil([this] { return engine.progress().sweep_done.load(); }, 10s);
    }
    // Every device of count addresses from `first` has answered: a device counts a
    // request after its reply is out, so each reply waits on the run's socket or is taken.
    static bool answered(const DeviceFleet& fleet, const std::string& first, int count) {
        return WaitFor(
            [&] {
                for (int i = 0; i < count; ++i)
                    if (fleet.discoveryRequests(NumberToAddress(AddressToNumber(first) + i)) == 0)
                        return false;
                return true;
            },
            10s);
    }
    // Once every reply is out, the run takes what waits on its socket: nothing more may
    // show after its pane has stayed still for 100 ms.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::size_t lines = sink->paneLines().size();
        while (std::chrono::steady_clock::now() < deadline &&
               sink->waitUntil([&] { return sink->paneLines().size() != lines; }, 100ms))
            lines = sink->paneLines().size();
    }

    std::shared_ptr<RecordingMessageBox> boxes = std::make_shared<RecordingMessageBox>();
    std::shared_ptr<RecordingDiscoverySink> sink;
    // Declared last, so it is destroyed first, while the fixture still holds the sink and the
    // message box.
    DiscoveryEngine engine;
};

TEST_F(UnicastDiscovery, FindsEveryDeviceOnceWithItsIdentity) {
    DeviceFleet fleet("127.4.50.2-127.4.50.41");
    startRun("127.4.50.1", "127.4.50.60", "127.4.50.1");
    ASSERT_TRUE(sink->waitForDevices(40, 10s));
    ASSERT_TRUE(waitSweepDone());
    ASSERT_TRUE(answered(fleet, "127.4.50.2", 40));
    settle();

    const auto devices = sink->table().snapshot();
    ASSERT_EQ(devices.size(), 40u);
    std::map<std::string, int> seen;
    for (const auto& d : devices) {
        ++seen[d.ip_address];
        const std::string ip = d.ip_address;
        EXPECT_EQ(std::string(d.model), "KV-" + ip.substr(ip.rfind('.') + 1));
        EXPECT_STREQ(d.product_type, "KVP100");
        EXPECT_STREQ(d.network_mode, "DHCP");
    }
    for (int n = 2; n <= 41; ++n) EXPECT_EQ(seen["127.4.50." + std::to_string(n)], 1) << n;
    EXPECT_EQ(sink->addDeviceCalls().size(), 40u);

    const auto lines = sink->paneTexts();
    EXPECT_EQ(CountStartingWith(lines, "127.4.50.1 : Send Unicast Packet OK."), 59u);
    EXPECT_EQ(CountStartingWith(lines, "> Device IP Address: "), 40u);
    EXPECT_EQ(lines.size(), 99u);
    EXPECT_EQ(engine.progress().sweep_total, 60);
    EXPECT_EQ(engine.progress().unicast_status, 0);
    EXPECT_EQ(fleet.discoveryRequests("127.4.50.2"), 1u);
    EXPECT_TRUE(engine.running());
}

TEST_F(UnicastDiscovery, TheScanInterfaceIsSkipped) {
    // A device on the scan interface's own address (its port 14901, ours is 14902).
    DeviceFleet fleet("127.4.51.1-127.4.51.3");
    startRun("127.4.51.1", "127.4.51.3", "127.4.51.1");
    ASSERT_TRUE(sink->waitForDevices(2, 10s));
    ASSERT_TRUE(waitSweepDone());
    // A request to .1 would have gone out, and been counted, before those to .2 and .3.
    ASSERT_TRUE(answered(fleet, "127.4.51.2", 2));
    settle();
    EXPECT_EQ(sink->table().size(), 2u);
    EXPECT_FALSE(sink->table().findByIp("127.4.51.1").has_value());
    EXPECT_EQ(CountStartingWith(sink->paneTexts(), "127.4.51.1 : Send Unicast Packet OK."), 2u);
    EXPECT_EQ(fleet.discoveryRequests("127.4.51.1"), 0u);
}

TEST_F(UnicastDiscovery, ADeviceThatAnswersTwiceIsListedOnce) {
    DeviceFleet fleet("127.4.52.2-127.4.52.5", {"--fault", "twice"});
    startRun("127.4.52.2", "127.4.52.5", "127.4.52.1");
    ASSERT_TRUE(sink->waitUntil([this] { return sink->addDeviceCalls().size() >= 8; }, 10s));
    ASSERT_TRUE(answered(fleet, "127.4.52.2", 4));
    settle();
    EXPECT_EQ(sink->addDeviceCalls().size(), 8u);
    EXPECT_EQ(sink->table().size(), 4u);
    const auto lines = sink->paneTexts();
    for (int n = 2; n <= 5; ++n)
        EXPECT_EQ(CountStartingWith(lines, ReplyLinePrefix("127.4.52." + std::to_string(n))), 2u);
    // Numbered by arrival of the records that were kept.
    const auto devices = sink->table().snapshot();
    for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i].index, int(i));
}

TEST_F(UnicastDiscovery, AReplyFromAnotherSourcePortIsIgnored) {
    DeviceFleet stray("127.4.53.2", {"--fault", "other-port"});
    DeviceFleet good("127.4.53.3");
    startRun("127.4.53.2", "127.4.53.3", "127.4.53.1");
    ASSERT_TRUE(sink->waitForDevices(1, 10s));
    ASSERT_TRUE(answered(stray, "127.4.53.2", 1));
    settle();
    EXPECT_EQ(sink->table().size(), 1u);
    EXPECT_TRUE(sink->table().findByIp("127.4.53.3").has_value());
    EXPECT_EQ(CountStartingWith(sink->paneTexts(), ReplyLinePrefix("127.4.53.2")), 0u);
    EXPECT_EQ(engine.progress().unicast_status, 0);
    EXPECT_TRUE(engine.running());
}

// The fault is passed to the device's --fault option and also names the test; check looks at the
// record that results.
struct MalformedCase {
    const char* fault;
    std::function<void(const DeviceInfo&)> check;
};

class MalformedReply : public UnicastDiscovery,
                       public ::testing::WithParamInterface<MalformedCase> {};

// The checks pin down how much of a damaged reply is kept: "truncated-element" still yields the
// model and elem15_pair, while "overlong-length" yields the model but leaves description and
// product_type empty.
const MalformedCase kCases[] = {
    {"empty",
     [](const DeviceInfo& d) {
         EXPECT_STREQ(d.model, "");
         EXPECT_STREQ(d.serial_number, "");
     }},
    {"first-mac",
     [](const DeviceInfo& d) {
         EXPECT_STREQ(d.model, "");
         EXPECT_STREQ(d.mac_address, "");
     }},
    {"truncated-element",
     [](const DeviceInfo& d) {
         EXPECT_STREQ(d.model, "KV-2");
         EXPECT_STREQ(d.elem15_pair, "80|443");
     }},
    {"overlong-length",
     [](const DeviceInfo& d) {
         EXPECT_STREQ(d.model, "KV-2");
         EXPECT_STREQ(d.description, "");
         EXPECT_STREQ(d.product_type, "");
     }},
    {"twenty-elements",
     [](const DeviceInfo& d) {
         EXPECT_STREQ(d.model, "KV-2");
         EXPECT_STREQ(d.product_type, "KVP100");
     }},
};

TEST_P(MalformedReply, IsListedAndTheRunGoesOn) {
    // One /24 per case: the index of the case picks it.
    const int block =
        54 + int(std::find_if(std::begin(kCases), std::end(kCases),
                              [](auto& c) { return std::string(c.fault) == GetParam().fault; }) -
                 std::begin(kCases));
    // The five cases take 127.4.54 to 127.4.58. A sixth would get 59, but a seventh would get 60,
    // which another test uses and which may run at the same time.
    const std::string net = "127.4." + std::to_string(block) + ".";
    DeviceFleet bad(net + "2", {"--fault", GetParam().fault});
    DeviceFleet good(net + "3");
    startRun(net + "2", net + "3", net + "1");
    // The malformed reply must count as a device, or this wait for two times out.
    ASSERT_TRUE(sink->waitForDevices(2, 10s)) << sink->paneTexts().size();
    const auto device = sink->table().findByIp(net + "2");
    ASSERT_TRUE(device.has_value());
    GetParam().check(*device);
    EXPECT_TRUE(engine.running());
    EXPECT_EQ(engine.progress().unicast_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, MalformedReply, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.fault;
    // Test names can't contain a hyphen, so "first-mac" becomes "first_mac".
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST_F(UnicastDiscovery, AnEmptyReplyIsCountedAsZeroBytes) {
    DeviceFleet fleet("127.4.60.2", {"--fault", "empty"});
    // Start and end are equal, so one address is swept and the pane holds exactly one send line
    // and one reply line.
    startRun("127.4.60.2", "127.4.60.2", "127.4.60.1");
    ASSERT_TRUE(sink->waitForDevices(1, 10s));
    const auto lines = sink->paneLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "127.4.60.1 : Send Unicast Packet OK.");
    EXPECT_FALSE(lines[0].selected);
    EXPECT_EQ(lines[1].text, "> Device IP Address: 127.4.60.2,  Port:14901.  0 bytes received.");
    EXPECT_TRUE(lines[1].selected);
}

// One device of the fleet answers with more than the 1024-byte buffer: that reply is
// dropped, every other device is listed and the run keeps listening (the datagram is
// no failure of our socket; any host on the LAN could send one).
TEST_F(UnicastDiscovery, AnOversizedReplyInTheFleetIsDroppedAndTheRunGoesOn) {
    DeviceFleet before("127.4.61.2-127.4.61.15");
    DeviceFleet oversize("127.4.61.16", {"--fault", "oversize"});
    DeviceFleet after("127.4.61.17-127.4.61.30");
    startRun("127.4.61.2", "127.4.61.30", "127.4.61.1");
    ASSERT_TRUE(sink->waitForDevices(28, 10s)) << sink->table().size();
    ASSERT_TRUE(waitSweepDone());
    ASSERT_TRUE(answered(oversize, "127.4.61.16", 1));
    settle();
    EXPECT_EQ(oversize.discoveryRequests("127.4.61.16"), 1u);
    EXPECT_EQ(sink->table().size(), 28u);
    EXPECT_FALSE(sink->table().findByIp("127.4.61.16").has_value());
    const auto lines = sink->paneTexts();
    EXPECT_EQ(CountStartingWith(lines, ReplyLinePrefix("127.4.61.16")), 0u);
    EXPECT_EQ(CountStartingWith(lines, "Udp_Listen"), 0u);
    EXPECT_EQ(engine.progress().unicast_status, 0);
    EXPECT_TRUE(engine.running());
    ExpectStopsPromptlyWithoutAFailure(engine);
}

TEST_F(UnicastDiscovery, StopWhileListeningIsPromptAndASecondStartSweepsAfresh) {
    DeviceFleet fleet("127.4.62.2-127.4.62.6");
    startRun("127.4.62.2", "127.4.62.6", "127.4.62.1");
    ASSERT_TRUE(sink->waitForDevices(5, 10s));
    // startRun replaces sink, so the first run's sink is kept here for the checks below.
    const auto first = sink;

    // A second start while the first run listens: the first ends without a pane line.
    startRun("127.4.62.2", "127.4.62.6", "127.4.62.1");
    EXPECT_TRUE(first->abandoned());
    ASSERT_TRUE(sink->waitForDevices(5, 10s));
    ASSERT_TRUE(waitSweepDone());
    EXPECT_EQ(CountStartingWith(sink->paneTexts(), "127.4.62.1 : Send Unicast Packet OK."), 5u);
    // Five send lines and five replies; an eleventh line would mean that the replaced run had
    // reported its ending.
    EXPECT_EQ(first->paneTexts().size(), 10u);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(engine.lastResult(), 0);
    EXPECT_EQ(engine.progress().unicast_status, 0);
    EXPECT_EQ(CountStartingWith(sink->paneTexts(), "Udp_Listen"), 0u);
}

// Replies are taken while the sweep still sends: they show between the send lines, and
// none is lost however long the range.
TEST_F(UnicastDiscovery, RepliesAreDrainedDuringALongSweep) {
    DeviceFleet fleet("127.4.64.1-127.4.64.250,127.4.65.1-127.4.65.250");
    startRun("127.4.64.1", "127.4.67.254", "127.4.66.1");
    ASSERT_TRUE(waitSweepDone());
    ASSERT_TRUE(sink->waitForDevices(500, 10s)) << sink->table().size();
    ASSERT_TRUE(answered(fleet, "127.4.64.1", 250) && answered(fleet, "127.4.65.1", 250));
    settle();
    EXPECT_EQ(sink->table().size(), 500u);
    EXPECT_EQ(sink->addDeviceCalls().size(), 500u);
    const auto lines = sink->paneTexts();
    const auto lastSend =
        std::find(lines.rbegin(), lines.rend(), "127.4.66.1 : Send Unicast Packet OK.");
    const auto firstReply = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("> Device", 0) == 0;
    });
    ASSERT_NE(firstReply, lines.end());
    EXPECT_LT(firstReply - lines.begin(), lines.rend() - lastSend - 1);
    EXPECT_EQ(CountStartingWith(lines, "127.4.66.1 : Send Unicast Packet OK."), 1021u);
}

}  // namespace
