// A watch whose round is due while its requests are still going out waits for them
// without spinning, against a stand-in on 127.95.0.2; a burst of replies is taken in
// batches, against 400 stand-ins on 127.95.1.2-127.95.2.145.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "discovery/sweep_transport.h"
#include "support/device_fleet.h"
#include "support/recording_message_box.h"
#include "watch/watch_session.h"

namespace {

using namespace std::chrono_literals;

// The system's sockets, with every send held back once armed until released: a round
// whose requests cannot all go out yet.
class HeldTransport final : public SweepTransport {
public:
    void arm() {
        std::lock_guard lock(m_mutex);
        m_armed = true;
    }
    // Waits until a send is held (false after `limit`).
    bool waitHeld(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_held; });
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

    void prepare(int fd) override { m_system->prepare(fd); }
    SendOutcome send(int fd, std::uint32_t address) override {
        {
            std::unique_lock lock(m_mutex);
            if (m_armed && !m_released) {
                m_held = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
            }
        }
        return m_system->send(fd, address);
    }
    ReceiveOutcome receive(int fd, std::uint8_t* buffer, std::size_t capacity,
                           ReceivedDatagram& datagram) override {
        return m_system->receive(fd, buffer, capacity, datagram);
    }
    std::size_t room(int fd) override { return m_system->room(fd); }
    std::size_t inFlight(const std::vector<int>& fds) override { return m_system->inFlight(fds); }

private:
    std::shared_ptr<SweepTransport> m_system = MakeSystemSweepTransport();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_held = false;
    bool m_released = false;
};

// Arms the transport once the first round is over: the second one is held.
class ArmingOutput final : public WatchOutput {
public:
    explicit ArmingOutput(HeldTransport& transport) : m_transport(transport) {}
    void events(const std::vector<FleetEvent>& events, const FleetWatch&) override {
        for (const FleetEvent& e : events)
            if (e.type == FleetEventType::Round) {
                rounds = e.round;
                m_transport.arm();
            }
    }
    std::atomic<std::uint64_t> rounds{0};

private:
    HeldTransport& m_transport;
};

TEST(WatchSessionWait, ADueRoundWaitsForItsRequestsWithoutSpinning) {
    DeviceFleet device("127.95.0.2");
    auto transport = std::make_shared<HeldTransport>();
    WatchSessionOptions options;
    options.settings.broadcast = 0;
    options.settings.unicast = 1;
    options.settings.StartIP = "127.95.0.2";
    options.settings.EndIP = "127.95.0.3";
    options.settings.LOCALIP_INTERFACE = "127.95.0.1";
    options.every = 100ms;
    options.rounds = 2;
    options.discoverEvery = 1;
    options.sweep.arpRate = -1;
    options.sweep.transport = transport;
    WatchSession session(options);
    ArmingOutput output(*transport);

    // How often the session's loop comes round, counted where it asks for the stop.
    std::atomic<std::uint64_t> wakeUps{0};
    int result = -1;
    std::thread watch([&] {
        result = session.run(output, std::make_shared<RecordingMessageBox>(), [&] {
            ++wakeUps;
            return false;
        });
    });

    ASSERT_TRUE(transport->waitHeld(10s));
    // The round is due after 100 ms and stays so: two idle seconds with its sweep out.
    const std::uint64_t before = wakeUps;
    std::this_thread::sleep_for(2s);
    const std::uint64_t during = wakeUps - before;
    transport->release();
    watch.join();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(output.rounds, 2u);
    // A wait of 0 ms comes round thousands of times a second.
    EXPECT_LT(during, 200u);
    EXPECT_GT(during, 0u);
}

// Each device that appeared, and the rounds.
class CountingOutput final : public WatchOutput {
public:
    void events(const std::vector<FleetEvent>& events, const FleetWatch&) override {
        ++calls;
        for (const FleetEvent& e : events) {
            if (e.type == FleetEventType::Appeared) appeared.insert(FieldText(e.device.ip_address));
            if (e.type == FleetEventType::Round) rounds = e.round;
        }
    }
    std::set<std::string> appeared;
    std::uint64_t rounds = 0;
    std::uint64_t calls = 0;
};

TEST(WatchSessionWait, ABurstOfRepliesWakesTheSessionOncePerBatchNotPerReply) {
    constexpr int kDevices = 400;
    DeviceFleet fleet("127.95.1.2-127.95.2.145");
    WatchSessionOptions options;
    options.settings.broadcast = 0;
    options.settings.unicast = 1;
    options.settings.StartIP = "127.95.1.2";
    options.settings.EndIP = "127.95.2.145";
    options.settings.LOCALIP_INTERFACE = "127.95.0.1";
    options.every = 3s;
    options.rounds = 1;
    options.sweep.arpRate = -1;
    WatchSession session(options);
    CountingOutput output;

    std::atomic<std::uint64_t> wakeUps{0};
    const int result = session.run(output, std::make_shared<RecordingMessageBox>(), [&] {
        ++wakeUps;
        return false;
    });

    EXPECT_EQ(result, 0);
    EXPECT_EQ(output.rounds, 1u);
    // Every reply still counts, each device once.
    EXPECT_EQ(output.appeared.size(), std::size_t(kDevices));
    // The replies come within a few milliseconds of each other: taken one or a few at a
    // time they make about a hundred hand-overs of events, in batches fewer than ten.
    EXPECT_LT(output.calls, 40u);
    std::printf("%d replies: the session came round %llu times, %llu calls with events\n",
                kDevices, static_cast<unsigned long long>(wakeUps.load()),
                static_cast<unsigned long long>(output.calls));
}

}  // namespace
