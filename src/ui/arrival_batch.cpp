#include "ui/main_window/arrival_batch.h"

#include <algorithm>
#include <utility>

ArrivalBatch::ArrivalBatch(Clock clock)
    : m_clock(std::move(clock)), m_lastTaken(m_clock() - kPeriodMs) {}

void ArrivalBatch::addRow(QStringList texts) {
    m_pending.rows.push_back(std::move(texts));
}

void ArrivalBatch::addDiscovered(QString address) {
    m_pending.discovered.append(std::move(address));
}

void ArrivalBatch::addPaneLine(QString line, bool select) {
    m_pending.paneLines.append(std::move(line));
    if (select) m_pending.selectPaneLine = static_cast<int>(m_pending.paneLines.size()) - 1;
}

bool ArrivalBatch::due() const {
    return !m_pending.empty() && msUntilDue() == 0;
}

std::int64_t ArrivalBatch::msUntilDue() const {
    return std::max<std::int64_t>(0, m_lastTaken + kPeriodMs - m_clock());
}

ArrivalBatch::Taken ArrivalBatch::take() {
    m_lastTaken = m_clock();
    return std::exchange(m_pending, Taken{});
}

void ArrivalBatch::discard() {
    m_pending = Taken{};
}
