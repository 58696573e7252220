#include "discovery/discovery_engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/net_constants.h"
#include "app/unique_fd.h"
#include "support/discovery_test_helpers.h"
#include "support/recording_discovery_sink.h"
#include "support/recording_message_box.h"
#include "support/wait_for.h"

// Engine mechanics against small in-process responders on loopback (127.4.10.0 -
// 127.4.49.255 and 127.10.0.0/16, one /24 per test so that ctest may run them in parallel).

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> Element(std::uint16_t type, const std::string& value) {
    std::vector<std::uint8_t> e(4 + value.size());
    e[0] = std::uint8_t(type >> 8);
    e[1] = std::uint8_t(type);
    e[2] = std::uint8_t(value.size() >> 8);
    e[3] = std::uint8_t(value.size());
    std::memcpy(e.data() + 4, value.data(), value.size());
    return e;
}

std::vector<std::uint8_t> ModelReply(const std::string& model) {
    return Element(1, model);
}

sockaddr_in Address(const std::string& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    return sa;
}

UniqueFd BoundUdp(const std::string& ip, std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in sa = Address(ip, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return {};
    return fd;
}

// Answers each request on ip:14901 with the given datagrams, each sent from `fromPort`.
class Responder {
public:
    Responder(const std::string& ip, std::vector<std::vector<std::uint8_t>> replies,
              std::uint16_t fromPort = kDevicePort)
        : m_fd(BoundUdp(ip, kDevicePort)), m_replies(std::move(replies)) {
        if (fromPort != kDevicePort) m_from = BoundUdp(ip, fromPort);
        m_thread = std::thread([this] { loop(); });
    }
    ~Responder() {
        m_stop = true;
        m_thread.join();
    }
    bool ok() const { return m_fd.valid(); }
    int requests() const { return m_requests.load(); }

private:
    void loop() {
        while (!m_stop) {
            pollfd p{m_fd.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[64];
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const ssize_t n = ::recvfrom(m_fd.get(), buf, sizeof buf, 0,
                                         reinterpret_cast<sockaddr*>(&peer), &len);
            if (n != 6 || std::memcmp(buf, "GETALL", 6) != 0) continue;
            ++m_requests;
            const int out = m_from ? m_from.get() : m_fd.get();
            for (const auto& r : m_replies)
                ::sendto(out, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
        }
    }

    UniqueFd m_fd;
    UniqueFd m_from;
    std::vector<std::vector<std::uint8_t>> m_replies;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

// This process's threads, by id.
std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// Waits until a thread that is not among `before` is blocked in poll (the system call the
// kernel shows for it): a run that waits in its receive, not one on its way there.
bool WaitForANewThreadInPoll(const std::set<std::string>& before) {
    return WaitFor([&] {
        for (const std::string& id : ThreadIds()) {
            if (before.count(id) != 0) continue;
            std::ifstream call("/proc/self/task/" + id + "/syscall");
            long number = -1;
            if (!(call >> number)) continue;  // "running"
#ifdef SYS_poll
            if (number == SYS_poll) return true;
#endif
            if (number == SYS_ppoll) return true;
        }
        return false;
    });
}

class DiscoveryEngineTest : public ::testing::Test {
protected:
    bool startUnicast(const std::string& start, const std::string& end, const std::string& iface) {
        sink = std::make_shared<RecordingDiscoverySink>();
        return engine.start(Unicast(start, end, iface), {}, sink, boxes);
    }
    bool waitSweepDone() {
        return sink->waitUntil([this] { return engine.progress().sweep_done.load(); }, 5s);
    }

    std::shared_ptr<RecordingMessageBox> boxes = std::make_shared<RecordingMessageBox>();
    std::shared_ptr<RecordingDiscoverySink> sink;
    DiscoveryEngine engine;
};

TEST_F(DiscoveryEngineTest, UnicastSweepWritesTheExactLinesAndSkipsTheScanInterface) {
    Responder onInterface("127.4.10.1", {ModelReply("self")});
    const auto reply = ModelReply("KD-100");
    Responder device("127.4.10.3", {reply});
    ASSERT_TRUE(onInterface.ok() && device.ok());

    ASSERT_TRUE(startUnicast("127.4.10.1", "127.4.10.5", "127.4.10.1"));
    ASSERT_TRUE(sink->waitForDevices(1, 5s));
    ASSERT_TRUE(waitSweepDone());

    const std::string sent = "127.4.10.1 : Send Unicast Packet OK.";
    const std::string replyLine = "> Device IP Address: 127.4.10.3,  Port:14901.  " +
                                  std::to_string(reply.size()) + " bytes received.";
    const auto lines = sink->paneLines();
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i].text, sent);
        EXPECT_FALSE(lines[i].selected);
    }
    EXPECT_EQ(lines[4].text, replyLine);
    EXPECT_TRUE(lines[4].selected);

    EXPECT_EQ(onInterface.requests(), 0);
    EXPECT_EQ(device.requests(), 1);
    const auto devices = sink->table().snapshot();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_STREQ(devices[0].ip_address, "127.4.10.3");
    EXPECT_STREQ(devices[0].model, "KD-100");

    const ScanProgress& p = engine.progress();
    EXPECT_TRUE(p.sweep_started);
    EXPECT_EQ(p.sweep_total, 5);
    EXPECT_EQ(p.unicast_status, 0);
    EXPECT_TRUE(engine.running());
    EXPECT_TRUE(boxes->boxes().empty());
}

TEST_F(DiscoveryEngineTest, StartAboveEndSendsNothingAndListens) {
    Responder device("127.4.11.3", {ModelReply("x")});
    ASSERT_TRUE(startUnicast("127.4.11.9", "127.4.11.3", "127.4.11.1"));
    ASSERT_TRUE(waitSweepDone());
    EXPECT_TRUE(engine.progress().sweep_started);
    EXPECT_EQ(engine.progress().sweep_total, -5);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(sink->paneLines().empty());
    EXPECT_EQ(device.requests(), 0);
    EXPECT_TRUE(engine.running());
    EXPECT_TRUE(engine.stop());
    EXPECT_EQ(engine.lastResult(), 0);
}

TEST_F(DiscoveryEngineTest, BindFailureShowsTheMessageAndEndsTheRun) {
    // Not an address of this host: the bind fails before anything is sent.
    ASSERT_TRUE(startUnicast("127.4.12.2", "127.4.12.4", "203.0.113.1"));
    ASSERT_TRUE(sink->waitUntil([this] { return !engine.running(); }, 5s));
    ASSERT_EQ(boxes->boxes().size(), 1u);
    EXPECT_EQ(boxes->boxes()[0].text,
              "Socket binds port failure. Please set the correct IP address.");
    EXPECT_FALSE(boxes->boxes()[0].caption.has_value());
    EXPECT_EQ(sink->paneTexts(), std::vector<std::string>{"Udp_Listen: InitUnicastSocket failed"});
    EXPECT_EQ(engine.progress().unicast_status, -1);
    EXPECT_FALSE(engine.progress().sweep_started);
    EXPECT_EQ(engine.progress().sweep_total, 0);
    EXPECT_EQ(engine.lastResult(), -1);
}

TEST_F(DiscoveryEngineTest, EmptyScanInterfaceStartsNoRun) {
    EXPECT_FALSE(startUnicast("127.4.13.2", "127.4.13.4", ""));
    EXPECT_EQ(boxes->texts(),
              std::vector<std::string>{"Please set local IP interface in the unicast mode."});
    EXPECT_FALSE(engine.running());
    EXPECT_TRUE(sink->paneLines().empty());
}

TEST_F(DiscoveryEngineTest, StopEndsAListeningUnicastRunPromptlyWithoutAFailure) {
    const auto threads = ThreadIds();
    ASSERT_TRUE(startUnicast("127.4.14.2", "127.4.14.3", "127.4.14.1"));
    ASSERT_TRUE(waitSweepDone());
    ASSERT_TRUE(WaitForANewThreadInPoll(threads));  // in its unlimited receive
    ExpectStopsPromptlyWithoutAFailure(engine);
    for (const auto& line : sink->paneTexts()) EXPECT_EQ(line.find("failed"), std::string::npos);
}

// The command's listening time: the caller waits blocked (no sleeps that poll the run),
// woken by the run's progress, while the run waits in its receive; it returns once the
// window after the last request is over, with the device found.
TEST_F(DiscoveryEngineTest, ListeningAfterTheRequestsWaitsBlockedUntilItsDeadline) {
    Responder device("127.4.20.2", {ModelReply("listened")});
    ASSERT_TRUE(device.ok());
    const auto threads = ThreadIds();
    ASSERT_TRUE(startUnicast("127.4.20.2", "127.4.20.2", "127.4.20.1"));
    std::atomic<long> waiter{0};
    std::atomic<bool> returned{false};
    std::chrono::steady_clock::duration took{};
    std::thread listen([&] {
        waiter = long(::syscall(SYS_gettid));
        const auto before = std::chrono::steady_clock::now();
        engine.listenAfterRequests(400ms);
        took = std::chrono::steady_clock::now() - before;
        returned = true;
    });
    ASSERT_TRUE(WaitFor([&] { return waiter != 0; }));
    std::set<long> calls;
    while (!returned) {
        std::ifstream call("/proc/self/task/" + std::to_string(waiter.load()) + "/syscall");
        long number = -1;
        if (call >> number) calls.insert(number);
        std::this_thread::sleep_for(2ms);
    }
    listen.join();
    EXPECT_TRUE(WaitForANewThreadInPoll(threads));  // the run, in its receive
    EXPECT_TRUE(engine.progress().requests_out);
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(calls.count(SYS_futex), 1u);
    EXPECT_EQ(calls.count(SYS_clock_nanosleep), 0u);
#ifdef SYS_nanosleep
    EXPECT_EQ(calls.count(SYS_nanosleep), 0u);
#endif
    EXPECT_TRUE(sink->table().findByIp("127.4.20.2").has_value());
}

// A run that ends (its bind failed) ends the listening at once, whatever the window.
TEST_F(DiscoveryEngineTest, ListeningEndsWithTheRun) {
    ASSERT_TRUE(startUnicast("127.4.21.2", "127.4.21.3", "203.0.113.1"));
    const auto before = std::chrono::steady_clock::now();
    engine.listenAfterRequests(30s);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_FALSE(engine.running());
}

TEST_F(DiscoveryEngineTest, StopRightAfterStartIsNotOvertaken) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(startUnicast("127.4.15.2", "127.4.15.3", "127.4.15.1"));
        EXPECT_TRUE(engine.stop(1s));
        EXPECT_FALSE(engine.running());
    }
}

TEST_F(DiscoveryEngineTest, StopDoesNotWaitForAHeldHandOff) {
    Responder device("127.4.16.2", {ModelReply("held")});
    sink = std::make_shared<RecordingDiscoverySink>();
    sink->holdHandOffs();  // a UI thread that is itself about to wait for the run
    ASSERT_TRUE(engine.start(Unicast("127.4.16.2", "127.4.16.2", "127.4.16.1"), {}, sink, boxes));
    ASSERT_TRUE(sink->waitUntil([this] { return sink->handOffsWaiting() == 1; }, 5s));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_TRUE(sink->addDeviceCalls().empty());
}

TEST_F(DiscoveryEngineTest, ASecondStartEndsTheFirstRunAndSweepsAgain) {
    Responder device("127.4.17.2", {ModelReply("again")});
    ASSERT_TRUE(startUnicast("127.4.17.2", "127.4.17.3", "127.4.17.1"));
    ASSERT_TRUE(sink->waitForDevices(1, 5s));
    const auto firstSink = sink;
    ASSERT_TRUE(startUnicast("127.4.17.2", "127.4.17.3", "127.4.17.1"));
    EXPECT_TRUE(firstSink->abandoned());
    ASSERT_TRUE(sink->waitForDevices(1, 5s));
    ASSERT_TRUE(waitSweepDone());
    EXPECT_EQ(device.requests(), 2);
    EXPECT_EQ(firstSink->table().size(), 1u);
    EXPECT_EQ(sink->table().size(), 1u);
    EXPECT_EQ(sink->paneTexts().front(), "127.4.17.1 : Send Unicast Packet OK.");
    EXPECT_EQ(sink->paneTexts().size(), 3u);
}

TEST_F(DiscoveryEngineTest, ADatagramOverTheBufferIsDroppedAndTheUnicastRunGoesOn) {
    std::vector<std::uint8_t> full = Element(1, std::string(1020, 'a'));  // exactly 1024 bytes
    std::vector<std::uint8_t> over = Element(1, std::string(1021, 'b'));  // 1025 bytes
    Responder device("127.4.18.2", {full, over, ModelReply("after")});
    Responder next("127.4.18.3", {ModelReply("next")});
    ASSERT_TRUE(startUnicast("127.4.18.2", "127.4.18.3", "127.4.18.1"));
    ASSERT_TRUE(sink->waitUntil([this] { return sink->addDeviceCalls().size() >= 3; }, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(engine.running());
    EXPECT_EQ(engine.progress().unicast_status, 0);
    const auto texts = sink->paneTexts();
    EXPECT_EQ(CountStartingWith(texts, "Udp_Listen"), 0u);
    EXPECT_EQ(CountStartingWith(texts, ReplyLinePrefix("127.4.18.2")), 2u);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "> Device IP Address: 127.4.18.2,  Port:14901.  1024 bytes received."),
              texts.end());
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("1025 bytes") != t.npos; }),
              0);
    EXPECT_EQ(sink->addDeviceCalls().size(), 3u);
    EXPECT_EQ(sink->table().size(), 2u);
    ExpectStopsPromptlyWithoutAFailure(engine);
}

TEST_F(DiscoveryEngineTest, ABroadcastRunWithNoInterfacesOnlyWaitsForItsStop) {
    sink = std::make_shared<RecordingDiscoverySink>();
    ASSERT_TRUE(engine.start(ScanSettings{}, {}, sink, boxes));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(engine.running());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_TRUE(sink->paneLines().empty());
    EXPECT_EQ(engine.lastResult(), 0);
}

// While a stop is under way the listening flag is already cleared but the sink not yet
// abandoned; this sink has a datagram sent to the run in that moment, as a device may.
class DatagramDuringStopSink : public RecordingDiscoverySink {
public:
    DatagramDuringStopSink(std::string from, std::string to, std::vector<std::uint8_t> datagram)
        : m_from(std::move(from)), m_to(std::move(to)), m_datagram(std::move(datagram)) {}

    void abandon() override {
        if (m_stopping.exchange(true)) return;  // the engine's destructor abandons once more
        UniqueFd fd = BoundUdp(m_from, kDevicePort);
        const sockaddr_in to = Address(m_to, kLocalPort);
        m_sent = ::sendto(fd.get(), m_datagram.data(), m_datagram.size(), 0,
                          reinterpret_cast<const sockaddr*>(&to),
                          sizeof to) == static_cast<ssize_t>(m_datagram.size());
        std::this_thread::sleep_for(300ms);  // room for the run to take it
        RecordingDiscoverySink::abandon();
    }
    bool sent() const { return m_sent; }

private:
    std::string m_from;
    std::string m_to;
    std::vector<std::uint8_t> m_datagram;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_sent{false};
};

struct DuringStopCase {
    const char* name;
    std::vector<std::uint8_t> datagram;
};

void PrintTo(const DuringStopCase& c, std::ostream* os) {
    *os << c.name;
}

class DatagramDuringStop : public ::testing::TestWithParam<DuringStopCase> {};

TEST_P(DatagramDuringStop, IsNeitherListedNorAFailure) {
    const std::string net = GetParam().datagram.size() > 1024 ? "127.10.2." : "127.10.1.";
    auto sink = std::make_shared<DatagramDuringStopSink>(net + "2", net + "1", GetParam().datagram);
    auto boxes = std::make_shared<RecordingMessageBox>();
    DiscoveryEngine engine;
    const auto threads = ThreadIds();
    ASSERT_TRUE(engine.start(Unicast(net + "3", net + "3", net + "1"), {}, sink, boxes));
    ASSERT_TRUE(sink->waitUntil([&] { return engine.progress().sweep_done.load(); }, 5s));
    ASSERT_TRUE(WaitForANewThreadInPoll(threads));  // in its unlimited receive
    EXPECT_TRUE(engine.stop());
    EXPECT_TRUE(sink->sent());
    EXPECT_EQ(sink->paneTexts(), std::vector<std::string>{net + "1 : Send Unicast Packet OK."});
    EXPECT_TRUE(sink->addDeviceCalls().empty());
    EXPECT_EQ(engine.lastResult(), 0);
    EXPECT_EQ(engine.progress().unicast_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, DatagramDuringStop,
                         ::testing::Values(DuringStopCase{"Reply", ModelReply("late")},
                                           DuringStopCase{"OverTheBuffer",
                                                          Element(1, std::string(1021, 'x'))}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryEngineAbandon, TheRunOutlivesTheEngineSafely) {
    auto sink = std::make_shared<RecordingDiscoverySink>();
    auto boxes = std::make_shared<RecordingMessageBox>();
    {
        DiscoveryEngine engine;
        ASSERT_TRUE(
            engine.start(Unicast("127.4.19.2", "127.4.19.3", "127.4.19.1"), {}, sink, boxes));
        engine.abandon();
    }
    EXPECT_TRUE(sink->abandoned());
    // The abandoned run releases its socket soon: the address can be bound again alone.
    EXPECT_TRUE(sink->waitUntil(
        [] {
            UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
            const sockaddr_in sa = Address("127.4.19.1", kLocalPort);
            return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        },
        2s));
}

// A box the operator has not answered yet: show() waits until release().
class PendingMessageBox : public MessageBoxService {
public:
    MessageAnswer show(const std::string&, const std::optional<std::string>&,
                       MessageButtons) override {
        std::unique_lock lock(m_mutex);
        m_shown = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        return MessageAnswer::Ok;
    }
    bool waitShown(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_shown; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_shown = false;
    bool m_released = false;
};

TEST(DiscoveryEngineAbandon, ARunWaitingInAMessageBoxOutlivesTheEngine) {
    auto sink = std::make_shared<RecordingDiscoverySink>();
    auto box = std::make_shared<PendingMessageBox>();
    {
        DiscoveryEngine engine;
        // Not an address of this host: the run waits in the bind failure's box.
        ASSERT_TRUE(
            engine.start(Unicast("127.10.3.2", "127.10.3.3", "203.0.113.1"), {}, sink, box));
        ASSERT_TRUE(box->waitShown(5s));
    }
    // The engine is gone; the run goes on (progress, pane, its end) on what it shares.
    box->release();
    EXPECT_TRUE(sink->waitUntil([&] { return sink.use_count() == 1; }, 5s))
        << "the run still holds the sink";
    EXPECT_TRUE(sink->paneLines().empty());
}

}  // namespace
