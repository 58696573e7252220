#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "batch/batch_run_control.h"

// The canary's hold, asked by BatchRunGuard on the worker after the canary's last line: it
// waits for the canary's verdicts, or until the run is stopped. It shares what it uses, so
// it stays sound for as long as the worker holds it.
class CanaryGate {
public:
    // True when the first `count` targets are all upgraded; waits until their verdicts are
    // in or stopped() says so (then false).
    using WaitUpgraded =
        std::function<bool(std::size_t count, const std::function<bool()>& stopped)>;

    CanaryGate(WaitUpgraded waitUpgraded, std::shared_ptr<BatchRunControl> control,
               std::size_t canary)
        : m_waitUpgraded(std::move(waitUpgraded)),
          m_control(std::move(control)),
          m_canary(canary) {}

    bool passed() {
        m_held = true;
        const bool upgraded =
            m_waitUpgraded(m_canary, [control = m_control] { return control->stop == 1; });
        m_held = false;
        return upgraded;
    }
    // While the worker waits for the canary (any thread).
    bool held() const { return m_held; }

private:
    WaitUpgraded m_waitUpgraded;
    std::shared_ptr<BatchRunControl> m_control;
    std::size_t m_canary;
    std::atomic<bool> m_held{false};
};
