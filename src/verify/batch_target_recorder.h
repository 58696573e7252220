#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/clock.h"
#include "batch/batch_hand_off_observer.h"
#include "verify/verify_target.h"

// A batch run's hand-offs as verification targets: each built from the discovered devices
// and the product types of the run, with the clock's tick at its hand-off.
class BatchTargetRecorder final : public BatchHandOffObserver {
public:
    using Sink = std::function<void(VerifyTarget)>;

    BatchTargetRecorder(VerifyTargetBuilder targets, std::shared_ptr<Clock> clock, Sink sink)
        : m_targets(std::move(targets)), m_clock(std::move(clock)), m_sink(std::move(sink)) {}

    void reached(const std::string& target, bool delivered) override {
        m_sink(m_targets.make(target, delivered, m_clock->tickMs()));
    }

private:
    const VerifyTargetBuilder m_targets;
    std::shared_ptr<Clock> m_clock;
    Sink m_sink;
};
