#include "batch/batch_run_control.h"

#include <algorithm>
#include <limits>

void BatchRunControl::setUpWaitBar(std::int32_t waitTimeSeconds, std::int32_t steps) {
    const std::int64_t length = std::min<std::int64_t>(std::int64_t(waitTimeSeconds) * 1000,
                                                       std::numeric_limits<std::int32_t>::max());
    waitLengthMs = static_cast<std::int32_t>(length);
    stepLengthMs = static_cast<std::int32_t>(length / std::max(steps, 1));
    ticksPerStep = stepLengthMs / kTimerPeriodMs;
    ticksLeft = ticksPerStep.load();
}
