#pragma once

#include <cstdint>

// One reading of the sweep's progress, as the timer tick sees it.
struct ScanningSnapshot {
    bool sweepStarted = false;
    bool sweepDone = false;
    std::int32_t sweepTotal = 0;
    std::int32_t unicastStatus = 0;
};

// The scanning dialog's 500 ms tick, without a window: a progress bar of 0-100
// that advances one step per tick (the step is 100 / sweep_total, set once per
// run), jumps to 100 when the sweep is done, and an OK button that is enabled when
// the sweep is done or the run failed (status -1 or -2).
class ScanningTicker {
public:
    static constexpr int kMinimum = 0;
    static constexpr int kMaximum = 100;
    // A progress bar's step before one is set.
    static constexpr int kDefaultStep = 10;
    static constexpr int kPeriodMs = 500;

    // The dialog's opening: bar at 0, OK disabled, step not set.
    void reset();
    void tick(const ScanningSnapshot& progress);

    int position() const { return m_position; }
    bool okEnabled() const { return m_okEnabled; }
    bool stepSet() const { return m_stepSet; }
    int step() const { return m_step; }

private:
    // Advances one step; a bar that passes its maximum starts again from the minimum.
    void stepIt();

    int m_position = kMinimum;
    int m_step = kDefaultStep;
    bool m_stepSet = false;
    bool m_okEnabled = false;
};
