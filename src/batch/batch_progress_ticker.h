#pragma once

#include <cstdint>
#include <memory>

#include "batch/batch_run_control.h"

// The batch progress dialog without a window: its buttons' states, the 100 ms timer that
// counts out a wait in ten steps of the wait bar, and the flags that Stop and Pause set.
// UI thread only (the command line drives it from its main thread the same way).
class BatchProgressTicker {
public:
    explicit BatchProgressTicker(std::shared_ptr<BatchRunControl> control);

    // The dialog's opening: Close disabled, then ready set.
    void open();
    // Timer 2.
    void tick();
    void pressStop();
    void pressPause();

    bool closeEnabled() const { return m_closeEnabled; }
    bool stopEnabled() const { return m_stopEnabled; }
    bool pauseEnabled() const { return m_pauseEnabled; }
    // "Pause" or "Continue".
    const char* pauseCaption() const { return m_pauseCaption; }

    // The wait bar: range 0 .. barMaximum(), moved by barStep().
    int barPosition() const { return m_barPosition; }
    int barMaximum() const { return m_control->waitLengthMs; }
    int barStep() const { return m_control->stepLengthMs; }
    int stepsDone() const { return m_stepsDone; }
    // While a wait is counted: about how long it still lasts, in ms; else 0.
    std::int64_t waitMsLeft() const;

    BatchRunControl& control() { return *m_control; }

private:
    std::shared_ptr<BatchRunControl> m_control;
    bool m_closeEnabled = true;
    bool m_stopEnabled = true;
    bool m_pauseEnabled = true;
    const char* m_pauseCaption = "Pause";
    int m_barPosition = 0;
    int m_stepsDone = 0;
};
