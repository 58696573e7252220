#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

class Clock;
class ReachabilityProbe;
class ResetRequestSender;
class ResetWaitView;

enum class ResetState : int { Idle = 0, FirstSent = 1, Rebooting = 2, SecondSent = 3 };

// How a handshake ended; Running until it has.
enum class ResetOutcome {
    Running,
    Completed,  // the device went down after the second request
    Failed,     // silent at the first probe: nothing was sent
    TimedOut,   // no restart within the 300-second window
    Cancelled,  // the operator gave up while it ran
};

inline constexpr std::uint32_t kResetTickPeriodMs = 3000;
// More than this many whole seconds in one window is a time-out.
inline constexpr std::int32_t kResetWindowSeconds = 300;
inline constexpr int kResetProbeCount = 1;

// The two-request factory-reset handshake with one device, driven by the first-request
// step and then by periodic ticks, all on one thread. The device's progress is seen
// only through the echo probe: it must go silent after the first request and answer
// again (the operator restarts it), then go silent once more after the second.
class ResetHandshake {
public:
    // Everything given must outlive the handshake. probeLog takes the probe's commentary.
    // tickPeriodMs is the timer's period (tests shorten it; the product uses the default).
    ResetHandshake(std::string deviceAddress, Clock& clock, ReachabilityProbe& probe,
                   ResetRequestSender& sender, ResetWaitView& view, std::FILE* probeLog,
                   std::uint32_t tickPeriodMs = kResetTickPeriodMs);

    // The first-request step, once, at opening.
    void start();
    // One tick of timer 1. Does nothing in Idle, and nothing when called from inside a
    // running tick (ticks never overlap, and a dropped one is not made up).
    void tick();

    // The question the cancel command asks in the current state; none in Idle.
    std::optional<std::string> cancelQuestion() const;
    // Ends the handshake where it stands: timer stopped, Idle, nothing sent.
    void cancel();
    // Asked just before each request would go out (after the probe that decided it): true
    // ends the handshake as cancelled instead, with nothing sent. A front end whose cancel
    // can arrive while a probe blocks (a signal) answers here; none is asked by default.
    void setCancelBeforeSend(std::function<bool()> check) { m_cancelBeforeSend = std::move(check); }

    ResetState state() const { return m_state; }
    ResetOutcome outcome() const { return m_outcome; }
    const std::string& message() const { return m_message; }
    const std::string& deviceAddress() const { return m_deviceAddress; }
    // The tick counter when the current 300-second window began.
    std::uint32_t startTick() const { return m_startTick; }

private:
    bool deviceAnswers();
    void show(const char* format);
    void showMinutes(int minutes);
    void finish(ResetOutcome outcome);
    bool cancelledBeforeSend();

    std::string m_deviceAddress;
    Clock& m_clock;
    ReachabilityProbe& m_probe;
    ResetRequestSender& m_sender;
    ResetWaitView& m_view;
    std::FILE* m_probeLog;
    std::uint32_t m_tickPeriodMs;

    ResetState m_state = ResetState::Idle;
    ResetOutcome m_outcome = ResetOutcome::Running;
    std::string m_message;
    std::uint32_t m_startTick = 0;
    std::uint32_t m_nowTick = 0;
    bool m_inTick = false;
    std::function<bool()> m_cancelBeforeSend;
};

// The elapsed milliseconds from start to now on the wrapping 32-bit counter, as a
// signed difference, so that a wrap between the two changes nothing.
inline std::int32_t ElapsedMs(std::uint32_t start, std::uint32_t now) {
    return static_cast<std::int32_t>(now - start);
}
