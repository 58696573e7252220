#include "reset/reset_handshake.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/reset_fakes.h"
#include "support/test_case_name.h"

namespace {

constexpr char kAddress[] = "192.168.7.20";

const std::string kFailedAtFirst =
    "192.168.7.20 restore to factory default settings is failed, please check the device and the "
    "host connection.";
const std::string kFive = "For security, please restart the device in 5 minutes.";
const std::string kFour = "For security, please restart the device in 4 minutes.";
const std::string kZero = "For security, please restart the device in 0 minutes.";
const std::string kReboot = "192.168.7.20 is reboot, please wait for moment...";
const std::string kSecond =
    "Device will restore to factory default settings, please restart the device.";
const std::string kCompleted =
    "192.168.7.20 has completed restore to factory default settings, please scan the device again";
const std::string kTimedOut =
    "Dveice does not restart in time, 192.168.7.20 restore to factory default settings is failed.";

const std::string kFirst = "KVDREQFIRST";
const std::string kSecondRequest = "KVDREQSECOND";

struct Harness {
    explicit Harness(std::uint32_t origin) : clock(origin) {}

    FakeClock clock;
    ScriptedProbe probe{clock};
    RecordingSender sender{clock};
    RecordingView view{clock};
    CapturedLog log;
    ResetHandshake handshake{kAddress, clock, probe, sender, view, log.file()};
};

// The caption and the timer always follow the state.
void ExpectViewFollowsState(const Harness& h) {
    const bool running = h.handshake.state() != ResetState::Idle;
    EXPECT_EQ(h.view.running, running);
    EXPECT_EQ(h.view.caption, running ? "Cancel" : "OK");
}

struct Tick {
    std::uint32_t atMs;  // after the first probe
    bool answers;        // what the probe would say if asked
};

struct ScenarioCase {
    std::string name;
    std::uint32_t origin;
    bool answersFirst;
    std::vector<Tick> ticks;
    ResetState state;
    ResetOutcome outcome;
    std::vector<std::string> messages;
    std::vector<std::string> sent;
    std::size_t probes;
};

void PrintTo(const ScenarioCase& c, std::ostream* out) {
    *out << c.name;
}

class ResetHandshakeScenarioTest : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(ResetHandshakeScenarioTest, EndsInItsStateWithItsMessagesAndRequests) {
    const ScenarioCase& c = GetParam();
    Harness h(c.origin);
    h.probe.verdicts.push_back(c.answersFirst);
    h.handshake.start();
    ExpectViewFollowsState(h);
    for (const Tick& tick : c.ticks) {
        h.clock.now = c.origin + tick.atMs;
        h.probe.fallback = tick.answers;
        h.handshake.tick();
        ExpectViewFollowsState(h);
    }

    EXPECT_EQ(h.handshake.state(), c.state);
    EXPECT_EQ(h.handshake.outcome(), c.outcome);
    EXPECT_EQ(h.view.messages, c.messages);
    EXPECT_EQ(h.handshake.message(), c.messages.back());
    EXPECT_EQ(h.sender.payloads(), c.sent);
    for (const auto& sent : h.sender.sent) EXPECT_EQ(sent.address, kAddress);
    EXPECT_EQ(h.probe.calls.size(), c.probes);
    for (const auto& call : h.probe.calls) {
        EXPECT_EQ(call.target, kAddress);
        EXPECT_EQ(call.count, 1);
        EXPECT_EQ(call.log, h.log.file());
    }
    // Every start of the timer is at the product's period.
    for (const auto& event : h.view.timer) {
        if (event.started) {
            EXPECT_EQ(event.periodMs, 3000u);
        }
    }
}

constexpr std::uint32_t kOrigin = 1000;
// 4096 ms before the counter wraps.
constexpr std::uint32_t kNearWrap = 0xFFFFF000u;

INSTANTIATE_TEST_SUITE_P(
    States, ResetHandshakeScenarioTest,
    ::testing::Values(
        ScenarioCase{"SilentAtFirstProbeSendsNothingAndRunsNoTimer",
                     kOrigin,
                     false,
                     {{3000, true}},
                     ResetState::Idle,
                     ResetOutcome::Failed,
                     {kFailedAtFirst},
                     {},
                     1},
        ScenarioCase{"AnswerAtFirstProbeSendsTheFirstRequest",
                     kOrigin,
                     true,
                     {},
                     ResetState::FirstSent,
                     ResetOutcome::Running,
                     {kFive},
                     {kFirst},
                     1},
        ScenarioCase{"CountdownReadsFiveJustBelowOneMinute",
                     kOrigin,
                     true,
                     {{59999, true}},
                     ResetState::FirstSent,
                     ResetOutcome::Running,
                     {kFive, kFive},
                     {kFirst},
                     2},
        ScenarioCase{"CountdownReadsFourAtOneMinute",
                     kOrigin,
                     true,
                     {{3000, true}, {60000, true}},
                     ResetState::FirstSent,
                     ResetOutcome::Running,
                     {kFive, kFive, kFour},
                     {kFirst},
                     3},
        ScenarioCase{"CountdownReadsZeroInTheWindowsLastSecond",
                     kOrigin,
                     true,
                     {{300999, true}},
                     ResetState::FirstSent,
                     ResetOutcome::Running,
                     {kFive, kZero},
                     {kFirst},
                     2},
        ScenarioCase{"TimeOutWinsWithoutAProbe",
                     kOrigin,
                     true,
                     {{301000, true}, {304000, true}},
                     ResetState::Idle,
                     ResetOutcome::TimedOut,
                     {kFive, kTimedOut},
                     {kFirst},
                     1},
        ScenarioCase{"SilentAfterTheFirstRequestIsRebooting",
                     kOrigin,
                     true,
                     {{3000, false}},
                     ResetState::Rebooting,
                     ResetOutcome::Running,
                     {kFive, kReboot},
                     {kFirst},
                     2},
        ScenarioCase{"RebootingWaitsWhileSilent",
                     kOrigin,
                     true,
                     {{3000, false}, {6000, false}, {9000, false}},
                     ResetState::Rebooting,
                     ResetOutcome::Running,
                     {kFive, kReboot},
                     {kFirst},
                     4},
        ScenarioCase{"RebootingTimesOutCountedFromTheFirstRequest",
                     kOrigin,
                     true,
                     {{3000, false}, {301000, true}},
                     ResetState::Idle,
                     ResetOutcome::TimedOut,
                     {kFive, kReboot, kTimedOut},
                     {kFirst},
                     2},
        ScenarioCase{"AnswerAfterTheRebootSendsTheSecondRequest",
                     kOrigin,
                     true,
                     {{3000, false}, {6000, true}},
                     ResetState::SecondSent,
                     ResetOutcome::Running,
                     {kFive, kReboot, kSecond},
                     {kFirst, kSecondRequest},
                     3},
        ScenarioCase{"SilentAfterTheSecondRequestCompletes",
                     kOrigin,
                     true,
                     {{3000, false}, {6000, true}, {9000, false}, {12000, true}},
                     ResetState::Idle,
                     ResetOutcome::Completed,
                     {kFive, kReboot, kSecond, kCompleted},
                     {kFirst, kSecondRequest},
                     4},
        // Measured from the second request, the tick at 506999 would be over 300 s.
        ScenarioCase{"SecondSentRestartsItsWindowAtEveryAnswer",
                     kOrigin,
                     true,
                     {{3000, false}, {6000, true}, {206000, true}, {506999, true}, {807999, true}},
                     ResetState::Idle,
                     ResetOutcome::TimedOut,
                     {kFive, kReboot, kSecond, kTimedOut},
                     {kFirst, kSecondRequest},
                     5},
        ScenarioCase{"SecondSentTimesOutWhenNoTickCameForTheWholeWindow",
                     kOrigin,
                     true,
                     {{3000, false}, {6000, true}, {307000, true}},
                     ResetState::Idle,
                     ResetOutcome::TimedOut,
                     {kFive, kReboot, kSecond, kTimedOut},
                     {kFirst, kSecondRequest},
                     3},
        ScenarioCase{"CounterWrapMidHandshakeChangesNothing",
                     kNearWrap,
                     true,
                     {{3000, true}, {61000, true}, {64000, false}, {67000, true}, {70000, false}},
                     ResetState::Idle,
                     ResetOutcome::Completed,
                     {kFive, kFive, kFour, kReboot, kSecond, kCompleted},
                     {kFirst, kSecondRequest},
                     6},
        ScenarioCase{"CounterWrapBeforeTheTimeOutChangesNothing",
                     kNearWrap,
                     true,
                     {{300999, true}, {301000, true}},
                     ResetState::Idle,
                     ResetOutcome::TimedOut,
                     {kFive, kZero, kTimedOut},
                     {kFirst},
                     2}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST(ResetHandshakeTest, TheWindowStartsAfterEachSendAndTheTimerRestartsAtTheSecond) {
    Harness h(kOrigin);
    h.probe.probeMs = 700;  // a probe takes its time
    h.sender.sendMs = 20;
    h.handshake.start();
    // The first window starts after the probe and the send.
    EXPECT_EQ(h.handshake.startTick(), kOrigin + 720);
    ASSERT_EQ(h.view.timer.size(), 1u);
    EXPECT_TRUE(h.view.timer[0].started);

    h.clock.now += 3000;
    h.probe.fallback = false;
    h.handshake.tick();
    ASSERT_EQ(h.handshake.state(), ResetState::Rebooting);
    EXPECT_EQ(h.view.timer.size(), 1u);  // left running

    h.clock.now += 3000;
    h.probe.fallback = true;
    const std::uint32_t tickAt = h.clock.now;
    h.handshake.tick();
    ASSERT_EQ(h.handshake.state(), ResetState::SecondSent);
    ASSERT_EQ(h.sender.sent.size(), 2u);
    const std::uint32_t sentAt = h.sender.sent[1].at;
    EXPECT_EQ(sentAt, tickAt + 700);
    // Stopped before the send, started again after it, at the full period.
    ASSERT_EQ(h.view.timer.size(), 3u);
    EXPECT_FALSE(h.view.timer[1].started);
    EXPECT_LE(h.view.timer[1].at, sentAt);
    EXPECT_TRUE(h.view.timer[2].started);
    EXPECT_EQ(h.view.timer[2].periodMs, 3000u);
    EXPECT_EQ(h.view.timer[2].at, sentAt + 20);
    EXPECT_EQ(h.handshake.startTick(), sentAt + 20);

    // In SecondSent an answer restarts the window at the tick's own reading, before its probe.
    h.clock.now += 3000;
    const std::uint32_t answeredAt = h.clock.now;
    h.handshake.tick();
    EXPECT_EQ(h.handshake.startTick(), answeredAt);
}

TEST(ResetHandshakeTest, TheTickPeriodIsASetting) {
    FakeClock clock(kOrigin);
    ScriptedProbe probe(clock);
    RecordingSender sender(clock);
    RecordingView view(clock);
    ResetHandshake handshake(kAddress, clock, probe, sender, view, stdout, 250);
    handshake.start();
    ASSERT_EQ(view.timer.size(), 1u);
    EXPECT_EQ(view.timer[0].periodMs, 250u);
}

TEST(ResetHandshakeTest, ATickCalledFromInsideATickIsDropped) {
    Harness h(kOrigin);
    h.handshake.start();
    int nested = 0;
    h.probe.duringProbe = [&] {
        if (nested++ == 0) h.handshake.tick();
    };
    h.clock.now += 3000;
    h.probe.fallback = false;
    h.handshake.tick();
    // One probe for the outer tick (plus the first); the inner one neither probed nor acted.
    EXPECT_EQ(h.probe.calls.size(), 2u);
    EXPECT_EQ(h.handshake.state(), ResetState::Rebooting);
    EXPECT_EQ(h.view.messages, (std::vector<std::string>{kFive, kReboot}));
    // And the next tick runs normally.
    h.probe.duringProbe = nullptr;
    h.probe.fallback = true;
    h.clock.now += 3000;
    h.handshake.tick();
    EXPECT_EQ(h.handshake.state(), ResetState::SecondSent);
}

struct CancelCase {
    std::string name;
    bool answersFirst;
    std::vector<bool> ticks;  // verdicts, 3 s apart
    ResetState state;
    std::optional<std::string> question;
    ResetOutcome outcomeAfter;
};

void PrintTo(const CancelCase& c, std::ostream* out) {
    *out << c.name;
}

class ResetHandshakeCancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(ResetHandshakeCancelTest, AsksByStateThenEndsWithoutSending) {
    const CancelCase& c = GetParam();
    Harness h(kOrigin);
    h.probe.verdicts.push_back(c.answersFirst);
    h.handshake.start();
    for (const bool answers : c.ticks) {
        h.clock.now += 3000;
        h.probe.fallback = answers;
        h.handshake.tick();
    }
    ASSERT_EQ(h.handshake.state(), c.state);
    EXPECT_EQ(h.handshake.cancelQuestion(), c.question);

    const auto sentBefore = h.sender.sent.size();
    const auto probesBefore = h.probe.calls.size();
    const auto messagesBefore = h.view.messages;
    h.handshake.cancel();
    EXPECT_EQ(h.handshake.state(), ResetState::Idle);
    EXPECT_EQ(h.handshake.outcome(), c.outcomeAfter);
    EXPECT_FALSE(h.view.running);
    EXPECT_EQ(h.handshake.cancelQuestion(), std::nullopt);

    // Nothing more happens: no request, no probe, no message.
    h.clock.now += 3000;
    h.handshake.tick();
    EXPECT_EQ(h.sender.sent.size(), sentBefore);
    EXPECT_EQ(h.probe.calls.size(), probesBefore);
    EXPECT_EQ(h.view.messages, messagesBefore);
}

const std::string kCancelQuestion = "Confirm to cancel operation?";
const std::string kCancelAfterSecond =
    "Confirm to cancel operation? If cancel, device will restore to factory default settings when "
    "you next restart device.";

INSTANTIATE_TEST_SUITE_P(States, ResetHandshakeCancelTest,
                         ::testing::Values(CancelCase{"IdleAfterAFailedFirstProbe",
                                                      false,
                                                      {},
                                                      ResetState::Idle,
                                                      std::nullopt,
                                                      ResetOutcome::Failed},
                                           CancelCase{"FirstSent",
                                                      true,
                                                      {true},
                                                      ResetState::FirstSent,
                                                      kCancelQuestion,
                                                      ResetOutcome::Cancelled},
                                           CancelCase{"Rebooting",
                                                      true,
                                                      {false},
                                                      ResetState::Rebooting,
                                                      kCancelQuestion,
                                                      ResetOutcome::Cancelled},
                                           CancelCase{"SecondSent",
                                                      true,
                                                      {false, true},
                                                      ResetState::SecondSent,
                                                      kCancelAfterSecond,
                                                      ResetOutcome::Cancelled},
                                           CancelCase{"IdleAfterSuccess",
                                                      true,
                                                      {false, true, false},
                                                      ResetState::Idle,
                                                      std::nullopt,
                                                      ResetOutcome::Completed}),
                         [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace

struct CancelBeforeSendCase {
    std::string name;
    bool answersFirst;
    std::vector<bool> ticks;  // verdicts, 3 s apart
    int cancelAtAsk;          // which ask of the check says cancel (0 = the first); -1 none
    std::vector<std::string> sent;
    ResetState state;
    ResetOutcome outcome;
    int asks;
};

void PrintTo(const CancelBeforeSendCase& c, std::ostream* out) {
    *out << c.name;
}

class ResetHandshakeCancelBeforeSendTest : public ::testing::TestWithParam<CancelBeforeSendCase> {};

TEST_P(ResetHandshakeCancelBeforeSendTest, IsAskedAfterTheDecidingProbeAndSendsNothingOnCancel) {
    const CancelBeforeSendCase& c = GetParam();
    Harness h(kOrigin);
    int asks = 0;
    std::size_t probesAtAsk = 0;
    h.handshake.setCancelBeforeSend([&] {
        probesAtAsk = h.probe.calls.size();
        return asks++ == c.cancelAtAsk;
    });
    h.probe.verdicts.push_back(c.answersFirst);
    h.handshake.start();
    for (const bool answers : c.ticks) {
        h.clock.now += 3000;
        h.probe.fallback = answers;
        h.handshake.tick();
    }
    EXPECT_EQ(asks, c.asks);
    // Asked after the probe that decided the send, not before it: the first probe, or the
    // probe of the last tick.
    if (asks > 0) {
        EXPECT_EQ(probesAtAsk, 1 + (asks == 1 ? 0 : c.ticks.size()));
    }
    EXPECT_EQ(h.sender.payloads(), c.sent);
    EXPECT_EQ(h.handshake.state(), c.state);
    EXPECT_EQ(h.handshake.outcome(), c.outcome);
    ExpectViewFollowsState(h);

    // Once cancelled, nothing more happens.
    const auto probes = h.probe.calls.size();
    h.clock.now += 3000;
    h.handshake.tick();
    if (c.outcome != ResetOutcome::Running) {
        EXPECT_EQ(h.probe.calls.size(), probes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResetHandshakeCancelBeforeSendTest,
    ::testing::Values(CancelBeforeSendCase{"CancelDuringTheFirstProbeSendsNoFirstRequest",
                                           true,
                                           {},
                                           0,
                                           {},
                                           ResetState::Idle,
                                           ResetOutcome::Cancelled,
                                           1},
                      CancelBeforeSendCase{"CancelDuringTheRebootingProbeSendsNoSecondRequest",
                                           true,
                                           {false, true},
                                           1,
                                           {kFirst},
                                           ResetState::Idle,
                                           ResetOutcome::Cancelled,
                                           2},
                      CancelBeforeSendCase{"SilentAtTheFirstProbeAsksNothing",
                                           false,
                                           {},
                                           0,
                                           {},
                                           ResetState::Idle,
                                           ResetOutcome::Failed,
                                           0},
                      CancelBeforeSendCase{"NoCancelSendsBothRequests",
                                           true,
                                           {false, true},
                                           -1,
                                           {kFirst, kSecondRequest},
                                           ResetState::SecondSent,
                                           ResetOutcome::Running,
                                           2}),
    [](const auto& info) { return TestCaseName(info.param.name); });
