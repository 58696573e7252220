// Verification against scripted devices on a fake clock: each verdict at its moment, a
// device that answers before it goes down, one that never goes down, one that moves to
// another address (followed under broadcast mode only), forgers that answer for it, and
// the request rate.

#include "verify/upgrade_verifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/address.h"
#include "support/test_case_name.h"
#include "verify/verify_transport.h"

namespace {

// The tick starts 5 s before the 32-bit count wraps: every case crosses the wrap.
constexpr std::int64_t kStartTick = 0x100000000LL - 5000;
constexpr std::int64_t kLatencyMs = 1;
constexpr char kOld[] = "1.0.0";
constexpr char kNew[] = "2.0.0";

class FakeTime final : public Clock {
public:
    std::uint32_t tickMs() override { return std::uint32_t(kStartTick + now); }
    void sleepMs(std::uint32_t ms) override { now += ms; }
    std::int64_t now = 0;  // ms since the hand-off
};

// From fromMs on (ms since the hand-off) the device answers with version at address, or
// is silent (empty version). It boots at fromMs when the phase follows a silent one or says
// so; the first phase has been up for a day.
struct Phase {
    std::int64_t fromMs;
    std::string version;
    std::string address;
    bool boots = false;
};

constexpr std::int64_t kUpLongAgoMs = -86400000;

struct ScriptedDevice {
    std::string mac;
    std::vector<Phase> phases;
    // Answers every request of the verifier from its address, wherever it went (a forger
    // that sprays replies at every port, seeing nothing).
    bool sprays = false;
    std::int64_t latencyMs = kLatencyMs;

    const Phase& at(std::int64_t t) const {
        const Phase* current = &phases.front();
        for (const Phase& p : phases)
            if (p.fromMs <= t) current = &p;
        return *current;
    }
    std::uint32_t upTimeAt(std::int64_t t) const {
        std::int64_t booted = kUpLongAgoMs;
        for (std::size_t i = 0; i < phases.size() && phases[i].fromMs <= t; ++i)
            if (phases[i].boots || (i > 0 && phases[i - 1].version.empty()))
                booted = phases[i].fromMs;
        return std::uint32_t((t - booted) / 1000);
    }
};

// The devices on one network: a request reaches a device at its address of the moment (a
// broadcast reaches all), an answering device replies after kLatencyMs. Waiting moves the
// fake clock on. With sendMs, requests are only queued when asked and each takes that long
// to go out in the next receive, as on a crowded host.
class ScriptedNetwork final : public VerifyTransport {
public:
    ScriptedNetwork(FakeTime& time, std::vector<ScriptedDevice> devices, std::int64_t sendMs = 0)
        : m_time(time),
          m_devices(std::move(devices)),
          m_requests(m_devices.size()),
          m_sendMs(sendMs) {}

    void ask(std::uint32_t address) override {
        if (m_sendMs > 0) {
            m_queued.push_back(address);
            return;
        }
        send(address);
    }
    void askBroadcast() override {
        ++broadcasts;
        for (std::size_t i = 0; i < m_devices.size(); ++i) reach(i);
    }
    std::size_t unsent() const override { return m_queued.size(); }
    void receive(std::uint32_t waitMs, std::span<const int>,
                 std::vector<VerifyReply>& replies) override {
        if (!m_queued.empty()) {
            for (const std::uint32_t address : m_queued) {
                m_time.now += m_sendMs;
                send(address);
            }
            m_queued.clear();
            return;
        }
        const std::int64_t until = m_time.now + waitMs;
        if (m_pending.empty() || m_pending.begin()->first > until) {
            m_time.now = until;
            return;
        }
        const std::int64_t due = std::max(m_pending.begin()->first, m_time.now);
        m_time.now = due;
        while (!m_pending.empty() && m_pending.begin()->first <= due) {
            replies.push_back(m_pending.begin()->second);
            m_pending.erase(m_pending.begin());
        }
    }
    // When each device was asked (unicast or broadcast), ms since the hand-off.
    const std::vector<std::vector<std::int64_t>>& requests() const { return m_requests; }
    int broadcasts = 0;

private:
    void send(std::uint32_t address) {
        for (std::size_t i = 0; i < m_devices.size(); ++i)
            if (m_devices[i].sprays ||
                AddressToNumber(m_devices[i].at(m_time.now).address) == address)
                reach(i);
    }
    void reach(std::size_t i) {
        const ScriptedDevice& device = m_devices[i];
        m_requests[i].push_back(m_time.now);
        const Phase& phase = device.at(m_time.now);
        if (phase.version.empty()) return;
        m_pending.emplace(m_time.now + device.latencyMs,
                          VerifyReply{AddressToNumber(phase.address), device.mac, phase.version,
                                      device.upTimeAt(m_time.now)});
    }

    FakeTime& m_time;
    std::vector<ScriptedDevice> m_devices;
    std::vector<std::vector<std::int64_t>> m_requests;
    std::multimap<std::int64_t, VerifyReply> m_pending;
    std::int64_t m_sendMs;
    std::vector<std::uint32_t> m_queued;
};

class Recorded final : public VerificationSink {
public:
    void observed(std::size_t target, const VerifyObservation& o) override {
        observations[target].push_back(o);
    }
    void decided(std::size_t target, const VerifyResult& result) override {
        EXPECT_FALSE(results.contains(target)) << "a second verdict for target " << target;
        results[target] = result;
    }
    std::map<std::size_t, std::vector<VerifyObservation>> observations;
    std::map<std::size_t, VerifyResult> results;
};

VerifyTarget Target(const std::string& address, const std::string& mac, const std::string& before,
                    const std::string& expected, bool delivered = true) {
    VerifyTarget t;
    t.address = address;
    t.mac = mac;
    t.productType = "X1";
    t.before = before;
    t.expected = expected;
    t.delivered = delivered;
    t.handOffTick = std::uint32_t(kStartTick);
    return t;
}

struct Outcome {
    std::vector<VerifyResult> results;
    Recorded sink;
    std::vector<std::vector<std::int64_t>> requests;
    int broadcasts = 0;
};

Outcome Verify(std::vector<ScriptedDevice> devices, std::vector<VerifyTarget> targets,
               VerifyOptions options, std::int64_t sendMs = 0) {
    auto time = std::make_shared<FakeTime>();
    auto network = std::make_shared<ScriptedNetwork>(*time, std::move(devices), sendMs);
    UpgradeVerifier verifier(network, time, options);
    for (VerifyTarget& t : targets) verifier.add(std::move(t));
    verifier.close();
    Outcome run;
    verifier.run(run.sink);
    EXPECT_EQ(verifier.awaited(), 0u);
    for (std::size_t i = 0; i < run.sink.results.size(); ++i)
        run.results.push_back(run.sink.results[i]);
    run.requests = network->requests();
    run.broadcasts = network->broadcasts;
    return run;
}

constexpr char kAddress[] = "10.1.0.5";
constexpr char kMoved[] = "10.1.0.77";
constexpr char kForger[] = "10.1.0.66";
constexpr char kMac[] = "00-1A-2B-01-00-05";

struct VerdictCase {
    std::string name;
    std::vector<Phase> phases;
    std::string before = kOld;
    bool delivered = true;
    bool broadcast = false;
    UpgradeVerdict verdict;
    std::optional<std::string> after;
    bool rebooted;
    double seconds;
    std::uint32_t settleMs = kDefaultVerifySettleSeconds * 1000;
    // Other hosts that answer with the target's MAC.
    std::vector<ScriptedDevice> forgers = {};
    // Words the verdict's detail must hold.
    std::vector<std::string> detail = {};
};

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

constexpr std::uint32_t kDeadlineMs = 60000;
constexpr std::uint32_t kBeyondTheDeadlineMs = 2 * kDeadlineMs;

// A forger that answers every request with the new version, as up for a second.
ScriptedDevice Forger(const std::string& from, std::int64_t latencyMs, std::int64_t fromMs = 0) {
    return {kMac, {{0, "", from}, {fromMs, kNew, from, true}}, true, latencyMs};
}

// Rounds at 0, 2, 4, ... s, each judged half a second after its request; a device back at
// 9 s is seen at 10 s, its reply 1 ms later, and upgraded once the round at 12 s confirms
// it.
const VerdictCase kVerdictCases[] = {
    {"AnswersOldThenRebootsThenNew",
     {{0, kOld, kAddress}, {3000, "", kAddress}, {9000, kNew, kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::Upgraded,
     kNew,
     true,
     12.5},
    // Its up time says it started after the hand-off: a reboot no request fell into.
    {"RebootSeenOnlyByItsUpTime",
     {{0, kOld, kAddress}, {3000, kNew, kAddress, true}},
     kOld,
     true,
     false,
     UpgradeVerdict::Upgraded,
     kNew,
     true,
     6.5},
    // The new version at once, up since long before the hand-off: not what an upgrade does.
    {"TheNewVersionWithoutARebootIsNotUpgraded",
     {{0, kNew, kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::OtherVersion,
     kNew,
     false,
     60.0},
    {"BackOnTheOldVersionIsUnchangedAtTheDeadline",
     {{0, kOld, kAddress}, {3000, "", kAddress}, {9000, kOld, kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::Unchanged,
     kOld,
     true,
     60.0,
     kBeyondTheDeadlineMs},
    // Back on its old version at 10 s: unchanged at the first round judged 5 s after that.
    {"BackOnTheOldVersionIsUnchangedOnceSettled",
     {{0, kOld, kAddress}, {3000, "", kAddress}, {9000, kOld, kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::Unchanged,
     kOld,
     true,
     16.5,
     5000},
    // Up on its old version for less than the settle time between two reboots.
    {"RebootsTwiceAndComesBackNew",
     {{0, kOld, kAddress},
      {3000, "", kAddress},
      {5000, kOld, kAddress},
      {9000, "", kAddress},
      {11000, kNew, kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::Upgraded,
     kNew,
     true,
     14.5,
     5000},
    {"NeverRebootsAndStaysOldIsUnchangedAtTheDeadline",
     {{0, kOld, kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::Unchanged,
     kOld,
     false,
     60.0},
    {"BackOnAnotherVersionAfterItsReboot",
     {{0, kOld, kAddress}, {3000, "", kAddress}, {9000, "2.0.0-other", kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::OtherVersion,
     "2.0.0-other",
     true,
     10.5},
    {"AnotherVersionWithoutAReboot",
     {{0, "1.5.0", kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::OtherVersion,
     "1.5.0",
     false,
     60.0},
    {"SilentAfterItsDownloadIsNotBack",
     {{0, kOld, kAddress}, {3000, "", kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::NotBack,
     std::nullopt,
     true,
     60.0},
    {"HandOffFailedIsNotVerifiedAtOnce",
     {{0, kOld, kAddress}},
     kOld,
     false,
     false,
     UpgradeVerdict::NotVerified,
     std::nullopt,
     false,
     0.0},
    // Already on the expected version: only a reboot, or the deadline, says it is upgraded.
    {"AlreadyOnTheVersionRebootsAndComesBack",
     {{0, kNew, kAddress}, {3000, "", kAddress}, {9000, kNew, kAddress}},
     kNew,
     true,
     false,
     UpgradeVerdict::Upgraded,
     kNew,
     true,
     12.5},
    {"AlreadyOnTheVersionWithoutARebootAtTheDeadline",
     {{0, kNew, kAddress}},
     kNew,
     true,
     false,
     UpgradeVerdict::Upgraded,
     kNew,
     false,
     60.0},
    // Broadcast rounds start once it is found silent (at 6 s), find it at 10 s, and follow
    // it once the round at 12 s finds it there again.
    {"MovesAddressUnderBroadcastIsFollowed",
     {{0, kOld, kAddress}, {3000, "", kAddress}, {9000, kNew, kMoved}},
     kOld,
     true,
     true,
     UpgradeVerdict::Upgraded,
     kNew,
     true,
     12.5},
    {"MovesAddressUnderUnicastIsNotBack",
     {{0, kOld, kAddress}, {3000, "", kAddress}, {9000, kNew, kMoved}},
     kOld,
     true,
     false,
     UpgradeVerdict::NotBack,
     std::nullopt,
     true,
     60.0},
    // Found at another address by its up time of an hour: no reboot, not the target.
    {"AnotherAddressWithoutARebootIsNotFollowed",
     {{0, kOld, kAddress}, {3000, kNew, kMoved}},
     kOld,
     true,
     true,
     UpgradeVerdict::NotBack,
     std::nullopt,
     true,
     60.0},
    // A host that cannot see the traffic sprays replies with the target's address, MAC and
    // new version; the device answers its old version in the same round.
    {"SpoofedRepliesBesideTheDevicesOldVersionAreAConflict",
     {{0, kOld, kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::Conflict,
     std::nullopt,
     false,
     0.7,
     kDefaultVerifySettleSeconds * 1000,
     {Forger(kAddress, 700)},
     {kMac, "answered 1.0.0 from 10.1.0.5", "2.0.0 from 10.1.0.5"}},
    // The device is silent for a round while only the forger answers; in the next round the
    // forged answer comes first, the device's old version a millisecond later.
    {"AForgedAnswerAheadOfTheDeviceInTheConfirmingRoundIsAConflict",
     {{0, kOld, kAddress}, {3000, "", kAddress}, {5000, kOld, kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::Conflict,
     std::nullopt,
     true,
     6.001,
     kDefaultVerifySettleSeconds * 1000,
     {Forger(kAddress, 0, 4000)},
     {"2.0.0 from 10.1.0.5", "1.0.0 from 10.1.0.5"}},
    // Under unicast a reply with its MAC from another address beside its own is a conflict.
    {"TwoAddressesForItsMacAreAConflict",
     {{0, kOld, kAddress}},
     kOld,
     true,
     false,
     UpgradeVerdict::Conflict,
     std::nullopt,
     false,
     0.3,
     kDefaultVerifySettleSeconds * 1000,
     {Forger(kForger, 300)},
     {"1.0.0 from 10.1.0.5", "2.0.0 from 10.1.0.66"}},
    // Broadcast: a host answering from its own address with the target's MAC, while the
    // device reboots and comes back on its old version.
    {"AForgerAtItsOwnAddressUnderBroadcastIsAConflict",
     {{0, kOld, kAddress}, {3000, "", kAddress}, {5000, kOld, kAddress}},
     kOld,
     true,
     true,
     UpgradeVerdict::Conflict,
     std::nullopt,
     true,
     6.3,
     kDefaultVerifySettleSeconds * 1000,
     {{kMac, {{0, kNew, kForger, true}}, false, 300}},
     {"1.0.0 from 10.1.0.5", "2.0.0 from 10.1.0.66"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, VerdictTest, ::testing::ValuesIn(kVerdictCases),
                         [](const auto& info) { return TestCaseName(info.param.name); });

TEST_P(VerdictTest, ComesAtItsMomentWithWhatLedToIt) {
    const VerdictCase& c = GetParam();
    std::vector<ScriptedDevice> devices{{kMac, c.phases}};
    devices.insert(devices.end(), c.forgers.begin(), c.forgers.end());
    const Outcome run = Verify(devices, {Target(kAddress, kMac, c.before, kNew, c.delivered)},
                               {kVerifyPeriodMs, kDeadlineMs, c.broadcast, c.settleMs});
    ASSERT_EQ(run.results.size(), 1u);
    const VerifyResult& r = run.results[0];
    for (const std::string& words : c.detail)
        EXPECT_NE(r.detail.find(words), std::string::npos) << r.detail;
    if (c.detail.empty()) {
        EXPECT_EQ(r.detail, "");
    }
    EXPECT_EQ(UpgradeVerdictName(r.verdict), UpgradeVerdictName(c.verdict));
    EXPECT_EQ(r.before, std::optional<std::string>(c.before));
    EXPECT_EQ(r.after, c.after);
    EXPECT_EQ(r.rebooted, c.rebooted);
    EXPECT_DOUBLE_EQ(r.seconds, c.seconds);
    if (!c.delivered) {
        EXPECT_TRUE(run.requests[0].empty()) << "a failed hand-off is not asked";
    }
}

// What a live view sees of the device that answers, reboots and comes back: the old
// version, the silence, the new version.
TEST(UpgradeVerifierTest, ObservesTheOldVersionTheSilenceAndTheNewVersion) {
    const Outcome run =
        Verify({{kMac, {{0, kOld, kAddress}, {3000, "", kAddress}, {9000, kNew, kAddress}}}},
               {Target(kAddress, kMac, kOld, kNew)}, {kVerifyPeriodMs, kDeadlineMs, false});
    const auto& seen = run.sink.observations.at(0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].now, std::optional<std::string>(kOld));
    EXPECT_FALSE(seen[0].rebooted);
    EXPECT_EQ(seen[1].now, std::nullopt);
    EXPECT_TRUE(seen[1].rebooted);
    EXPECT_EQ(seen[2].now, std::optional<std::string>(kNew));
    EXPECT_EQ(seen[2].address, kAddress);
}

TEST(UpgradeVerifierTest, FollowsAMovedDeviceToItsNewAddress) {
    const Outcome run =
        Verify({{kMac, {{0, kOld, kAddress}, {3000, "", kAddress}, {9000, kNew, kMoved}}}},
               {Target(kAddress, kMac, kOld, kNew)}, {kVerifyPeriodMs, kDeadlineMs, true});
    EXPECT_EQ(run.sink.observations.at(0).back().address, kMoved);
    EXPECT_GT(run.broadcasts, 0);
}

// A device at the target's address with another MAC is another device, not the target.
TEST(UpgradeVerifierTest, AnotherDeviceAtTheAddressIsNotTheTarget) {
    const Outcome run =
        Verify({{kMac, {{0, kOld, kAddress}, {3000, "", kMoved}}},
                {"00-1A-2B-09-09-09", {{0, "", "10.1.0.200"}, {5000, kNew, kAddress}}}},
               {Target(kAddress, kMac, kOld, kNew)}, {kVerifyPeriodMs, kDeadlineMs, false});
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].verdict, UpgradeVerdict::NotBack);
}

// A fleet of every kind at once, in both modes, also on a host where each request takes
// 150 ms to go out (rounds grow shorter as verdicts come): each device is asked at most once
// in any 2 s (a broadcast counts for every device), and asked until its verdict only.
TEST(UpgradeVerifierTest, AsksEachDeviceAtMostOncePerPeriodAndOnlyUntilItsVerdict) {
    for (const auto& [broadcast, sendMs] :
         {std::pair{false, 0}, std::pair{true, 0}, std::pair{false, 150}}) {
        SCOPED_TRACE(std::string(broadcast ? "broadcast" : "unicast") + ", send " +
                     std::to_string(sendMs) + " ms");
        std::vector<ScriptedDevice> devices;
        std::vector<VerifyTarget> targets;
        for (std::size_t i = 0; i < std::size(kVerdictCases); ++i) {
            const VerdictCase& c = kVerdictCases[i];
            const std::string address = "10.2.0." + std::to_string(i + 1);
            const std::string moved = "10.2.1." + std::to_string(i + 1);
            const std::string mac = "00-1A-2B-02-00-" + std::to_string(10 + i);
            std::vector<Phase> phases;
            for (Phase p : c.phases) {
                p.address = p.address == kMoved ? moved : address;
                phases.push_back(p);
            }
            devices.push_back({mac, phases});
            // Handed off one after another, 700 ms apart.
            VerifyTarget t = Target(address, mac, c.before, kNew, c.delivered);
            t.handOffTick =
                std::uint32_t(kStartTick - 700 * std::int64_t(std::size(kVerdictCases) - i));
            targets.push_back(t);
        }
        const Outcome run =
            Verify(devices, targets, {kVerifyPeriodMs, kDeadlineMs, broadcast}, sendMs);
        ASSERT_EQ(run.results.size(), devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const auto& times = run.requests[i];
            for (std::size_t k = 1; k < times.size(); ++k)
                EXPECT_GE(times[k] - times[k - 1], std::int64_t(kVerifyPeriodMs))
                    << kVerdictCases[i].name << " request " << k;
            // The verdict's moment on the clock of the requests (counted from the start).
            const std::int64_t verdictAt = std::llround(run.results[i].seconds * 1000) -
                                           700 * std::int64_t(devices.size() - i);
            if (!broadcast && !times.empty()) {
                EXPECT_LE(times.back(), verdictAt)
                    << kVerdictCases[i].name << ": asked after its verdict";
            }
        }
    }
}

// Opened long after the hand-off (the window's Verify Upgrade): the deadline has passed,
// yet each target is asked and has a round and a quarter period to answer; one that answers
// the new version, up since 100 s after its hand-off, gets the round that confirms it.
TEST(UpgradeVerifierTest, ATargetAddedAfterItsDeadlineIsStillAskedAndConfirmed) {
    constexpr std::int64_t kLongAgoMs = 400000;
    VerifyTarget answering = Target(kAddress, kMac, kOld, kNew);
    VerifyTarget silent = Target(kMoved, "00-1A-2B-01-00-77", kOld, kNew);
    answering.handOffTick = silent.handOffTick = std::uint32_t(kStartTick - kLongAgoMs);
    const Outcome run = Verify({{kMac, {{100000 - kLongAgoMs, kNew, kAddress, true}}}},
                               {answering, silent}, {kVerifyPeriodMs, kDeadlineMs, false});
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[0].verdict, UpgradeVerdict::Upgraded);
    EXPECT_TRUE(run.results[0].rebooted);
    EXPECT_DOUBLE_EQ(run.results[0].seconds, 402.5);
    EXPECT_EQ(run.requests[0].size(), 2u);
    EXPECT_EQ(run.results[1].verdict, UpgradeVerdict::NotBack);
    EXPECT_DOUBLE_EQ(run.results[1].seconds, 402.5);
}

// Its deadline comes between the round that finds it back on the new version and the one
// that confirms it: that round still comes, and the verdict with it.
TEST(UpgradeVerifierTest, BackOnTheNewVersionJustBeforeItsDeadlineIsConfirmed) {
    const Outcome run =
        Verify({{kMac, {{0, kOld, kAddress}, {3000, "", kAddress}, {5000, kNew, kAddress}}}},
               {Target(kAddress, kMac, kOld, kNew)}, {kVerifyPeriodMs, 7000, false});
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].verdict, UpgradeVerdict::Upgraded);
    EXPECT_DOUBLE_EQ(run.results[0].seconds, 8.5);
}

// Stopped: every target still without a verdict gets "stopped" at once.
TEST(UpgradeVerifierTest, AStopGivesTheRestStopped) {
    auto time = std::make_shared<FakeTime>();
    auto network = std::make_shared<ScriptedNetwork>(
        *time, std::vector<ScriptedDevice>{{kMac, {{0, kOld, kAddress}}}});
    UpgradeVerifier verifier(network, time, {kVerifyPeriodMs, kDeadlineMs, false});
    verifier.add(Target(kAddress, kMac, kOld, kNew));
    verifier.add(Target("10.1.0.6", "", kOld, kNew, false));
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    Recorded sink;
    verifier.run(sink, stop[0]);
    ::close(stop[0]);
    ::close(stop[1]);
    ASSERT_EQ(sink.results.size(), 2u);
    EXPECT_EQ(sink.results[0].verdict, UpgradeVerdict::Stopped);
    EXPECT_EQ(sink.results[1].verdict, UpgradeVerdict::NotVerified);
    EXPECT_EQ(verifier.awaited(), 0u);
}

}  // namespace
