#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "upgrade/verify_target.h"

// The targets of a window's last upgrade run, single-device or batch, for its Verify
// Upgrade. begin() and the reads belong to the window's thread; a run's targets are added
// on the run's own thread, also after a newer run has begun (they then stay with theirs).
class UpgradeRunRecord {
public:
    class Run {
    public:
        void add(VerifyTarget target);
        std::vector<VerifyTarget> targets() const;

    private:
        friend class UpgradeRunRecord;
        explicit Run(std::shared_ptr<std::atomic<bool>> delivered)
            : m_delivered(std::move(delivered)) {}

        std::shared_ptr<std::atomic<bool>> m_delivered;
        mutable std::mutex m_mutex;
        std::vector<VerifyTarget> m_targets;
    };

    // A new run, from now on the last one.
    std::shared_ptr<Run> begin();
    // The last run's targets in the order it reached them.
    std::vector<VerifyTarget> lastTargets() const;
    // Some run of this window handed a device its configuration.
    bool delivered() const { return m_delivered->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_delivered = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Run> m_last;
};
