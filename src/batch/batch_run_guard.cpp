#include "batch/batch_run_guard.h"

#include <utility>

BatchRunGuard::BatchRunGuard(std::shared_ptr<BatchProgressSink> inner,
                             std::shared_ptr<BatchRunControl> control, BatchGuardOptions options,
                             std::function<bool()> canaryPassed)
    : m_inner(std::move(inner)),
      m_control(std::move(control)),
      m_options(options),
      m_canaryPassed(std::move(canaryPassed)) {}

void BatchRunGuard::appendResult(const BatchTargetResult& result) {
    m_inner->appendResult(result);
    if (m_stoppedBy != BatchGuardStop::None) return;
    ++m_lines;
    m_failuresInARow = result.successful() ? 0 : m_failuresInARow + 1;
    if (m_options.maxFailures > 0 && m_failuresInARow >= m_options.maxFailures) {
        stopRun(BatchGuardStop::Failures);
        return;
    }
    if (m_options.canary > 0 && m_lines == m_options.canary && m_control->stop == 0) {
        const bool passed = m_canaryPassed && m_canaryPassed();
        // A Stop pressed during the wait is the operator's, not the canary's.
        if (!passed && m_control->stop == 0) stopRun(BatchGuardStop::Canary);
    }
}

void BatchRunGuard::stopRun(BatchGuardStop why) {
    m_stoppedBy = why;
    // As the Stop button: the worker ends the run at its next check.
    m_control->pause = 0;
    m_control->stop = 1;
    m_control->finished = 1;
}
