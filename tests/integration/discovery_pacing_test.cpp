#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "discovery/discovery_engine.h"
#include "sweep/sweep_options.h"
#include "discovery/sweep_transport.h"
#include "support/device_fleet.h"
#include "support/discovery_test_helpers.h"
#include "support/recording_discovery_sink.h"
#include "support/recording_message_box.h"
#include "support/test_case_name.h"

// The unicast sweep's pacing and its several sockets, against stand-in devices on
// loopback (127.47.0.0/16, one /24 per test), through a send layer that behaves like a
// crowded host: every request it passes on is "in flight" for a while (as a request to
// an unresolved neighbour is), and it refuses sends beyond a number in flight (as a full
// neighbour table does, with ENOBUFS).

namespace {

using namespace std::chrono_literals;

class CrowdedHostTransport final : public SweepTransport {
public:
    CrowdedHostTransport(std::size_t refuseBeyond, std::chrono::milliseconds hold)
        : m_real(MakeSystemSweepTransport()), m_refuseBeyond(refuseBeyond), m_hold(hold) {}

    void failReceivesAfter(std::size_t datagrams) {
        std::lock_guard lock(m_mutex);
        m_failAfter = datagrams;
    }

    void prepare(int fd) override { m_real->prepare(fd); }
    std::size_t room(int fd) override { return m_real->room(fd); }

    SendOutcome send(int fd, std::uint32_t address) override {
        std::lock_guard lock(m_mutex);
        expire();
        if (m_held.size() >= m_refuseBeyond) {
            ++m_refused;
            return SendOutcome::WouldBlock;
        }
        const SendOutcome outcome = m_real->send(fd, address);
        if (outcome == SendOutcome::Sent) {
            m_held.push_back(std::chrono::steady_clock::now());
            m_maxHeld = std::max(m_maxHeld, m_held.size());
            m_sent.push_back(address);
            ++m_sentBySocket[fd];
        }
        return outcome;
    }

    ReceiveOutcome receive(int fd, std::uint8_t* buffer, std::size_t capacity,
                           ReceivedDatagram& datagram) override {
        std::lock_guard lock(m_mutex);
        if (m_received >= m_failAfter) return ReceiveOutcome::Failed;
        const ReceiveOutcome outcome = m_real->receive(fd, buffer, capacity, datagram);
        if (outcome == ReceiveOutcome::Datagram) {
            ++m_received;
            ++m_receivedBySocket[fd];
        }
        return outcome;
    }

    std::size_t inFlight(const std::vector<int>&) override {
        std::lock_guard lock(m_mutex);
        expire();
        return m_held.size();
    }

    std::vector<std::uint32_t> sent() const {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    std::size_t refused() const {
        std::lock_guard lock(m_mutex);
        return m_refused;
    }
    std::size_t maxHeld() const {
        std::lock_guard lock(m_mutex);
        return m_maxHeld;
    }
    std::map<int, std::size_t> sentBySocket() const {
        std::lock_guard lock(m_mutex);
        return m_sentBySocket;
    }
    std::map<int, std::size_t> receivedBySocket() const {
        std::lock_guard lock(m_mutex);
        return m_receivedBySocket;
    }

private:
    void expire() {
        const auto now = std::chrono::steady_clock::now();
        while (!m_held.empty() && now - m_held.front() >= m_hold) m_held.pop_front();
    }

    std::shared_ptr<SweepTransport> m_real;
    const std::size_t m_refuseBeyond;
    const std::chrono::milliseconds m_hold;
    mutable std::mutex m_mutex;
    std::deque<std::chrono::steady_clock::time_point> m_held;
    std::size_t m_maxHeld = 0;
    std::size_t m_refused = 0;
    std::size_t m_received = 0;
    std::size_t m_failAfter = SIZE_MAX;
    std::vector<std::uint32_t> m_sent;
    std::map<int, std::size_t> m_sentBySocket;
    std::map<int, std::size_t> m_receivedBySocket;
};

class SweepPacing : public ::testing::Test {
protected:
    void startRun(const std::string& start, const std::string& end, const std::string& iface,
                  const SweepOptions& options) {
        sink = std::make_shared<RecordingDiscoverySink>();
        engine.setSweepOptions(options);
        ASSERT_TRUE(engine.start(Unicast(start, end, iface), {}, sink, boxes));
    }
    bool waitSweepDone(std::chrono::milliseconds limit = 20s) {
        return sink->waitUntil([this] { return engine.progress().sweep_done.load(); }, limit);
    }

    std::shared_ptr<RecordingMessageBox> boxes = std::make_shared<RecordingMessageBox>();
    std::shared_ptr<RecordingDiscoverySink> sink;
    DiscoveryEngine engine;
};

struct PacingCase {
    const char* name;
    std::size_t refuseBeyond;   // the host refuses sends beyond this many in flight
    std::size_t inFlightLimit;  // the sweep's own limit
    int net;                    // 127.47.<net>.0/24
};

class SweepPacingCases : public SweepPacing, public ::testing::WithParamInterface<PacingCase> {};

const PacingCase kPacingCases[] = {
    // The host refuses long before the sweep's limit: every refused address is tried
    // again until it goes out.
    {"HostRefusesBeforeTheLimit", 12, 1000, 1},
    // The sweep's limit is lower than what the host takes: it never gets a refusal.
    {"LimitBelowWhatTheHostTakes", 1000, 12, 2},
};

TEST_P(SweepPacingCases, EveryAddressGoesOutOnceInOrderAndEveryReplyIsTaken) {
    const PacingCase& c = GetParam();
    const std::string net = "127.47." + std::to_string(c.net) + ".";
    DeviceFleet fleet(net + "2-" + net + "21," + net + "100-" + net + "119," + net + "234-" + net +
                      "253");
    auto transport = std::make_shared<CrowdedHostTransport>(c.refuseBeyond, 25ms);
    SweepOptions options;
    options.transport = transport;
    options.inFlightLimit = c.inFlightLimit;
    options.sockets = 3;
    startRun(net + "1", net + "254", net + "1", options);
    ASSERT_TRUE(waitSweepDone());
    ASSERT_TRUE(sink->waitForDevices(60, 10s)) << sink->table().size();
    std::this_thread::sleep_for(200ms);

    // No address skipped, none twice, in ascending order (the scan interface left out).
    std::vector<std::uint32_t> expected;
    for (int n = 2; n <= 254; ++n) expected.push_back(AddressToNumber(net + std::to_string(n)));
    EXPECT_EQ(transport->sent(), expected);
    const auto lines = sink->paneTexts();
    EXPECT_EQ(CountStartingWith(lines, net + "1 : Send Unicast Packet OK."), 253u);
    EXPECT_EQ(CountStartingWith(lines, net + "1 : Failed to send unicast packet."), 0u);
    EXPECT_EQ(CountStartingWith(lines, "> Device IP Address: "), 60u);
    EXPECT_EQ(sink->table().size(), 60u);
    EXPECT_EQ(fleet.discoveryRequests(net + "253"), 1u);

    if (c.refuseBeyond < c.inFlightLimit) {
        EXPECT_GT(transport->refused(), 0u);
    } else {
        EXPECT_EQ(transport->refused(), 0u);
        EXPECT_LE(transport->maxHeld(), c.inFlightLimit);
    }
    // Spread over every socket, and the replies taken from each one they came to. Without
    // refusals in strict turn; a refused socket is passed over when the next one takes the
    // request (a held request expired between the two tries), so then at least half a share.
    const auto bySocket = transport->sentBySocket();
    ASSERT_EQ(bySocket.size(), 3u);
    const std::size_t share = expected.size() / 3;
    const std::size_t least = c.refuseBeyond < c.inFlightLimit ? share / 2 : share;
    for (const auto& [fd, count] : bySocket) EXPECT_GE(count, least) << fd;
    EXPECT_GT(transport->receivedBySocket().size(), 1u);
    EXPECT_TRUE(engine.running());
    EXPECT_EQ(engine.progress().unicast_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Pacing, SweepPacingCases, ::testing::ValuesIn(kPacingCases),
                         [](const auto& info) { return TestCaseName(info.param.name); });

// A sweep held back by its limit still ends at once when told to stop.
TEST_F(SweepPacing, StopEndsASweepHeldBackByItsLimit) {
    auto transport = std::make_shared<CrowdedHostTransport>(1000, 10s);
    SweepOptions options;
    options.transport = transport;
    options.inFlightLimit = 5;
    startRun("127.47.3.1", "127.47.3.254", "127.47.3.1", options);
    ASSERT_TRUE(sink->waitForPaneLines(5, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink->paneTexts().size(), 5u);
    EXPECT_FALSE(engine.progress().sweep_done);
    ExpectStopsPromptlyWithoutAFailure(engine);
    EXPECT_EQ(transport->sent().size(), 5u);
}

// A real failure of a receive still ends the run as it always did.
TEST_F(SweepPacing, AFailedReceiveOnAnySocketEndsTheRun) {
    DeviceFleet fleet("127.47.4.2-127.47.4.9");
    auto transport = std::make_shared<CrowdedHostTransport>(1000, 1ms);
    transport->failReceivesAfter(3);
    SweepOptions options;
    options.transport = transport;
    options.sockets = 2;
    startRun("127.47.4.2", "127.47.4.9", "127.47.4.1", options);
    ASSERT_TRUE(sink->waitUntil([this] { return !engine.running(); }, 10s));
    EXPECT_EQ(engine.lastResult(), -1);
    EXPECT_EQ(engine.progress().unicast_status, -2);
    EXPECT_EQ(sink->paneTexts().back(), "Udp_Listen: RecvUnicast failed, ret -1");
    EXPECT_EQ(sink->table().size(), 3u);
}

// The listening time of a command counts from the sweep's last request: a sweep that
// takes longer than the window still has its last devices found.
TEST_F(SweepPacing, ListeningCountsFromTheLastRequest) {
    DeviceFleet fleet("127.47.5.2-127.47.5.4,127.47.5.250-127.47.5.254");
    auto transport = std::make_shared<CrowdedHostTransport>(1000, 40ms);
    SweepOptions options;
    options.transport = transport;
    options.inFlightLimit = 10;  // 253 addresses: about a second of sending
    startRun("127.47.5.1", "127.47.5.254", "127.47.5.1", options);
    const auto before = std::chrono::steady_clock::now();
    engine.listenAfterRequests(300ms);
    const auto after = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine.progress().sweep_done);
    EXPECT_GT(after - before, 800ms);
    EXPECT_EQ(sink->table().size(), 8u);
    EXPECT_TRUE(sink->table().findByIp("127.47.5.254").has_value());

    // Cancelled (an interrupt, say) while the sweep still sends: returns at once.
    startRun("127.47.5.1", "127.47.5.254", "127.47.5.1", options);
    const auto cancelStart = std::chrono::steady_clock::now();
    engine.listenAfterRequests(10s, [] { return true; });
    EXPECT_LT(std::chrono::steady_clock::now() - cancelStart, 500ms);
    EXPECT_FALSE(engine.progress().sweep_done);
}

}  // namespace
