#include "discovery/scanning_ticker.h"

namespace {

constexpr std::int32_t kSetUpFailed = -1;
constexpr std::int32_t kReceiveFailed = -2;

}  // namespace

void ScanningTicker::reset() {
    m_position = kMinimum;
    m_step = kDefaultStep;
    m_stepSet = false;
    m_okEnabled = false;
}

void ScanningTicker::tick(const ScanningSnapshot& progress) {
    if (progress.sweepDone) {
        m_position = kMaximum;
        m_okEnabled = true;
        return;
    }
    if (progress.sweepStarted && progress.sweepTotal > 0 && !m_stepSet) {
        m_step = kMaximum / progress.sweepTotal;
        m_stepSet = true;
    }
    if (progress.sweepStarted) stepIt();
    if (progress.unicastStatus == kSetUpFailed || progress.unicastStatus == kReceiveFailed)
        m_okEnabled = true;
}

void ScanningTicker::stepIt() {
    m_position += m_step;
    if (m_position > kMaximum) m_position = kMinimum;
}
