#include "reset/reset_handshake.h"

#include <utility>

#include "app/clock.h"
#include "reset/reset_request_sender.h"
#include "reset/reset_wait_view.h"
#include "upgrade/reachability_probe.h"

namespace {

// The system's own texts, typos included ("Dveice", "is reboot"): operators know them.
constexpr char kSilentAtFirstProbe[] =
    "%s restore to factory default settings is failed, please check the device and the host "
    "connection.";
constexpr char kFirstRequestSent[] = "For security, please restart the device in 5 minutes.";
constexpr char kCountdown[] = "For security, please restart the device in %d minutes.";
constexpr char kRebooting[] = "%s is reboot, please wait for moment...";
constexpr char kSecondRequestSent[] =
    "Device will restore to factory default settings, please restart the device.";
constexpr char kCompleted[] =
    "%s has completed restore to factory default settings, please scan the device again";
constexpr char kTimedOut[] =
    "Dveice does not restart in time, %s restore to factory default settings is failed.";

constexpr char kCancelQuestion[] = "Confirm to cancel operation?";
constexpr char kCancelAfterSecondQuestion[] =
    "Confirm to cancel operation? If cancel, device will restore to factory default settings "
    "when you next restart device.";

constexpr char kRunningCaption[] = "Cancel";
constexpr char kEndedCaption[] = "OK";

constexpr int kCountdownMinutes = 5;
constexpr std::int32_t kMsPerMinute = 60000;
constexpr std::int32_t kMsPerSecond = 1000;

}  // namespace

ResetHandshake::ResetHandshake(std::string deviceAddress, Clock& clock, ReachabilityProbe& probe,
                               ResetRequestSender& sender, ResetWaitView& view, std::FILE* probeLog,
                               std::uint32_t tickPeriodMs)
    : m_deviceAddress(std::move(deviceAddress)),
      m_clock(clock),
      m_probe(probe),
      m_sender(sender),
      m_view(view),
      m_probeLog(probeLog),
      m_tickPeriodMs(tickPeriodMs) {}

bool ResetHandshake::deviceAnswers() {
    return m_probe.isReachable(m_deviceAddress, kResetProbeCount, m_probeLog);
}

void ResetHandshake::show(const char* format) {
    // Every format holds at most the one %s, and the address is a dotted quad.
    char text[512];
    std::snprintf(text, sizeof text, format, m_deviceAddress.c_str());
    m_message = text;
    m_view.showMessage(m_message);
}

void ResetHandshake::showMinutes(int minutes) {
    char text[128];
    std::snprintf(text, sizeof text, kCountdown, minutes);
    m_message = text;
    m_view.showMessage(m_message);
}

void ResetHandshake::finish(ResetOutcome outcome) {
    m_view.setButtonCaption(kEndedCaption);
    m_view.stopTimer();
    m_state = ResetState::Idle;
    m_outcome = outcome;
}

bool ResetHandshake::cancelledBeforeSend() {
    if (!m_cancelBeforeSend || !m_cancelBeforeSend()) return false;
    finish(ResetOutcome::Cancelled);
    return true;
}

void ResetHandshake::start() {
    m_state = ResetState::Idle;
    if (!deviceAnswers()) {
        show(kSilentAtFirstProbe);
        m_view.setButtonCaption(kEndedCaption);
        m_outcome = ResetOutcome::Failed;
        return;
    }
    if (cancelledBeforeSend()) return;
    m_sender.send(m_deviceAddress, ResetRequest::First);
    show(kFirstRequestSent);
    m_view.setButtonCaption(kRunningCaption);
    m_state = ResetState::FirstSent;
    m_view.startTimer(m_tickPeriodMs);
    m_startTick = m_clock.tickMs();
}

void ResetHandshake::tick() {
    if (m_state == ResetState::Idle || m_inTick) return;
    m_inTick = true;

    m_nowTick = m_clock.tickMs();
    const std::int32_t elapsed = ElapsedMs(m_startTick, m_nowTick);
    if (elapsed / kMsPerSecond > kResetWindowSeconds) {
        // The time-out wins: no probe.
        show(kTimedOut);
        finish(ResetOutcome::TimedOut);
        m_inTick = false;
        return;
    }

    const bool answers = deviceAnswers();
    switch (m_state) {
        case ResetState::FirstSent:
            if (answers) {
                showMinutes(kCountdownMinutes - elapsed / kMsPerMinute);
            } else {
                m_state = ResetState::Rebooting;
                show(kRebooting);
            }
            break;
        case ResetState::Rebooting:
            if (answers && !cancelledBeforeSend()) {
                m_view.stopTimer();
                m_sender.send(m_deviceAddress, ResetRequest::Second);
                show(kSecondRequestSent);
                m_state = ResetState::SecondSent;
                m_view.startTimer(m_tickPeriodMs);
                // Read afresh: the window starts after the send, not at this tick.
                m_startTick = m_clock.tickMs();
            }
            break;
        case ResetState::SecondSent:
            if (answers) {
                // Still up: the window starts again from this tick.
                m_startTick = m_nowTick;
            } else {
                show(kCompleted);
                finish(ResetOutcome::Completed);
            }
            break;
        case ResetState::Idle:
            break;
    }
    m_inTick = false;
}

std::optional<std::string> ResetHandshake::cancelQuestion() const {
    switch (m_state) {
        case ResetState::FirstSent:
        case ResetState::Rebooting:
            return std::string(kCancelQuestion);
        case ResetState::SecondSent:
            return std::string(kCancelAfterSecondQuestion);
        case ResetState::Idle:
            break;
    }
    return std::nullopt;
}

void ResetHandshake::cancel() {
    if (m_state != ResetState::Idle) m_outcome = ResetOutcome::Cancelled;
    m_view.stopTimer();
    m_state = ResetState::Idle;
}
