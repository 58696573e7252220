// Verification while a discovery run listens on the scan interface's port 14902, as the
// window's run does after a Scan: each side gets every reply to its own requests and none
// of the other's, also when a new Scan sends while verification runs.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "app/clock.h"
#include "app/wake_signal.h"
#include "discovery/discovery_engine.h"
#include "support/device_fleet.h"
#include "support/discovery_test_helpers.h"
#include "support/recording_discovery_sink.h"
#include "support/recording_message_box.h"
#include "support/wait_for.h"
#include "verify/udp_verify_transport.h"
#include "verify/upgrade_verifier.h"

namespace {

using namespace std::chrono_literals;

constexpr char kInterface[] = "127.91.0.100";
constexpr int kDevices = 12;
constexpr char kVersion[] = "2.0.0";

std::string DeviceAddress(int n) {
    return "127.91.0." + std::to_string(n);
}

class RecordedVerdicts final : public VerificationSink {
public:
    void decided(std::size_t target, const VerifyResult& result) override {
        std::lock_guard lock(m_mutex);
        m_results[target] = result;
    }
    std::map<std::size_t, VerifyResult> results() const {
        std::lock_guard lock(m_mutex);
        return m_results;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::size_t, VerifyResult> m_results;
};

// The requests device n had from anywhere but the discovery run's port.
std::size_t VerificationRequests(const DeviceFleet& fleet, int n) {
    std::size_t count = 0;
    for (const auto& request : fleet.discoveryLog(DeviceAddress(n)))
        if (request.from != std::string(kInterface) + ":14902") ++count;
    return count;
}

std::size_t ReplyLines(const RecordingDiscoverySink& sink) {
    return CountStartingWith(sink.paneTexts(), "> Device IP Address: ");
}

TEST(VerifyBesideDiscovery, NeitherTakesTheOthersRepliesNorLosesItsOwn) {
    // Up for a day: no up time here reads as a reboot since the hand-off.
    DeviceFleet fleet("127.91.0.1-127.91.0.12",
                      {"--sw-version", kVersion, "--uptime", "86400", "--record-getall"});
    auto boxes = std::make_shared<RecordingMessageBox>();
    DiscoveryEngine engine;
    const ScanSettings scan = Unicast(DeviceAddress(1), DeviceAddress(kDevices), kInterface);

    // The window after a Scan: the run keeps listening on 127.91.0.100:14902.
    auto first = std::make_shared<RecordingDiscoverySink>();
    ASSERT_TRUE(engine.start(scan, {}, first, boxes));
    ASSERT_TRUE(first->waitForDevices(kDevices, 10s));

    // Devices already on the expected version: nothing decides before the deadline, so each
    // is asked every 2 s for 7 s, and one unanswered request would read as a reboot.
    std::string failure;
    std::shared_ptr<UdpVerifyTransport> transport =
        UdpVerifyTransport::Open(VerifyEndpointsFor(scan, {}), failure);
    ASSERT_TRUE(transport) << failure;
    EXPECT_NE(transport->unicastPort(), 14902);
    auto clock = std::make_shared<SteadyClock>();
    UpgradeVerifier verifier(transport, clock, {kVerifyPeriodMs, 7000, false});
    for (const DeviceInfo& device : first->table().snapshot()) {
        VerifyTarget target;
        target.address = FieldText(device.ip_address);
        target.mac = FieldText(device.mac_address);
        target.before = kVersion;
        target.expected = kVersion;
        target.delivered = true;
        target.handOffTick = clock->tickMs();
        verifier.add(target);
    }
    verifier.close();
    RecordedVerdicts verdicts;
    WakeSignal stop;
    std::thread verifying([&] { verifier.run(verdicts, stop.fd()); });

    // A new Scan while verification asks, once it has asked every device twice (the
    // replies to its first round had two seconds to go astray): it gets its own replies
    // again.
    EXPECT_TRUE(WaitFor(
        [&] {
            for (int n = 1; n <= kDevices; ++n)
                if (VerificationRequests(fleet, n) < 2) return false;
            return true;
        },
        10s));
    const std::size_t firstReplies = ReplyLines(*first);
    auto second = std::make_shared<RecordingDiscoverySink>();
    ASSERT_TRUE(engine.start(scan, {}, second, boxes));
    EXPECT_TRUE(second->waitForDevices(kDevices, 10s));

    verifying.join();
    // Replies of verification that reached the listening run would show as pane lines.
    EXPECT_EQ(ReplyLines(*second), std::size_t(kDevices));
    EXPECT_EQ(firstReplies, std::size_t(kDevices));
    engine.stop();

    const auto results = verdicts.results();
    ASSERT_EQ(results.size(), std::size_t(kDevices));
    for (const auto& [number, result] : results) {
        SCOPED_TRACE(number);
        EXPECT_EQ(result.verdict, UpgradeVerdict::Upgraded);
        EXPECT_FALSE(result.rebooted) << "a reply to verification went astray";
    }
    for (int n = 1; n <= kDevices; ++n) {
        std::size_t discovery = 0;
        std::size_t verification = 0;
        for (const auto& request : fleet.discoveryLog(DeviceAddress(n)))
            (request.from == std::string(kInterface) + ":14902" ? discovery : verification)++;
        EXPECT_EQ(discovery, 2u) << n;
        EXPECT_GE(verification, 3u) << n;
    }
}

}  // namespace
