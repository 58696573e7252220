#pragma once

#include <atomic>
#include <cstdint>

// The run-control flags of one batch run, shared without a lock by the worker and the
// progress dialog's timer (or the command line's stand-in for it), each 0 or 1, plus the
// wait bar's counts that the worker sets up once before its first target.
struct BatchRunControl {
    static constexpr int kTimerPeriodMs = 100;
    static constexpr int kWaitSteps = 10;

    std::atomic<int> ready{0};
    std::atomic<int> stop{0};
    std::atomic<int> pause{0};
    std::atomic<int> finished{0};
    std::atomic<int> waitRequest{0};
    std::atomic<int> waiting{0};
    // Nobody counts out waits any longer (the dialog is gone, the run was let go): a
    // wait ends at once.
    std::atomic<int> abandoned{0};

    // The wait bar: lengths in ms, ticks of the timer per step, the countdown to the next step.
    std::atomic<std::int32_t> waitLengthMs{0};
    std::atomic<std::int32_t> stepLengthMs{0};
    std::atomic<std::int32_t> ticksPerStep{0};
    std::atomic<std::int32_t> ticksLeft{-1};

    // What the run walks, for a progress count: set by the worker once it has read its job
    // file, before its first target. upgradeMode is -1 until then, 0 for "Scan Result" (the
    // device list's records), 1 for the range of rangeTargets addresses.
    std::atomic<std::int32_t> upgradeMode{-1};
    std::atomic<std::int64_t> rangeTargets{0};

    // Called by the worker with WaitTime and kWaitSteps. A wait longer than the counts can
    // hold is cut to the longest they hold.
    void setUpWaitBar(std::int32_t waitTimeSeconds, std::int32_t steps);
};
