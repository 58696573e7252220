#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "batch/batch_progress_sink.h"
#include "batch/batch_run_control.h"

// Limits that keep a bad configuration from reaching a whole fleet; 0 means none.
struct BatchGuardOptions {
    // The run stops after this many lines in a row that are not "Successful.".
    int maxFailures = 0;
    // After this many lines the run holds until the canary's verdicts say it may go on.
    int canary = 0;
};

enum class BatchGuardStop { None, Failures, Canary };

// Watches a batch run's results on their way to the sink and stops the run, as the
// progress dialog's Stop does, when a limit is reached: the run ends at its next check, so
// no target behind the line is touched.
class BatchRunGuard final : public BatchProgressSink {
public:
    // canaryPassed is called on the worker after the canary's last line and may block
    // until the canary's verdicts are in; true lets the run go on.
    BatchRunGuard(std::shared_ptr<BatchProgressSink> inner,
                  std::shared_ptr<BatchRunControl> control, BatchGuardOptions options,
                  std::function<bool()> canaryPassed = {});

    void appendResult(const BatchTargetResult& result) override;
    void warn(const std::string& line) override { m_inner->warn(line); }
    void abandon() override { m_inner->abandon(); }

    // Which limit stopped the run, if one did (any thread).
    BatchGuardStop stoppedBy() const { return m_stoppedBy.load(); }

private:
    void stopRun(BatchGuardStop why);

    std::shared_ptr<BatchProgressSink> m_inner;
    std::shared_ptr<BatchRunControl> m_control;
    BatchGuardOptions m_options;
    std::function<bool()> m_canaryPassed;
    int m_lines = 0;
    int m_failuresInARow = 0;
    std::atomic<BatchGuardStop> m_stoppedBy{BatchGuardStop::None};
};
