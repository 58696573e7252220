#include "batch/batch_progress_ticker.h"

#include <utility>

namespace {
constexpr char kPauseCaption[] = "Pause";
constexpr char kContinueCaption[] = "Continue";
}  // namespace

BatchProgressTicker::BatchProgressTicker(std::shared_ptr<BatchRunControl> control)
    : m_control(std::move(control)) {}

void BatchProgressTicker::open() {
    m_closeEnabled = false;
    m_control->ready = 1;
}

void BatchProgressTicker::tick() {
    BatchRunControl& c = *m_control;
    if (c.finished == 0) {
        m_closeEnabled = false;
    } else {
        m_closeEnabled = true;
        m_stopEnabled = false;
        m_pauseEnabled = false;
    }
    if (c.waiting != 1) return;
    const int stepLength = c.stepLengthMs;
    const int stepsInWait = stepLength > 0 ? c.waitLengthMs / stepLength : 0;
    if (m_stepsDone >= stepsInWait) {
        m_barPosition = 0;
        m_stepsDone = 0;
        c.waitRequest = 0;
        c.waiting = 0;
        return;
    }
    if (--c.ticksLeft == 0) {
        // A step while stopped or paused is counted but not shown.
        if (c.stop == 0 && c.pause == 0) {
            m_barPosition += stepLength;
            if (m_barPosition > c.waitLengthMs) m_barPosition = 0;
        }
        c.ticksLeft = c.ticksPerStep.load();
        ++m_stepsDone;
    }
}

void BatchProgressTicker::pressStop() {
    m_control->pause = 0;
    m_control->stop = 1;
    m_control->finished = 1;
    m_stopEnabled = false;
    m_pauseEnabled = false;
    m_closeEnabled = true;
}

void BatchProgressTicker::pressPause() {
    m_control->pause = m_control->pause == 0 ? 1 : 0;
    m_pauseCaption = m_control->pause == 1 ? kContinueCaption : kPauseCaption;
    m_stopEnabled = true;
    m_closeEnabled = false;
}

std::int64_t BatchProgressTicker::waitMsLeft() const {
    const BatchRunControl& c = *m_control;
    if (c.waiting != 1 || c.stepLengthMs <= 0) return 0;
    const std::int64_t stepsLeft = c.waitLengthMs / c.stepLengthMs - m_stepsDone;
    if (stepsLeft <= 0) return 0;
    return ((stepsLeft - 1) * c.ticksPerStep + c.ticksLeft) *
           std::int64_t(BatchRunControl::kTimerPeriodMs);
}
