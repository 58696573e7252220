#include "upgrade/upgrade_run_record.h"

void UpgradeRunRecord::Run::add(VerifyTarget target) {
    if (target.delivered) *m_delivered = true;
    std::lock_guard lock(m_mutex);
    m_targets.push_back(std::move(target));
}

std::vector<VerifyTarget> UpgradeRunRecord::Run::targets() const {
    std::lock_guard lock(m_mutex);
    return m_targets;
}

std::shared_ptr<UpgradeRunRecord::Run> UpgradeRunRecord::begin() {
    m_last.reset(new Run(m_delivered));
    return m_last;
}

std::vector<VerifyTarget> UpgradeRunRecord::lastTargets() const {
    return m_last ? m_last->targets() : std::vector<VerifyTarget>{};
}
