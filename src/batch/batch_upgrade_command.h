#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/clock.h"
#include "app/message_box_service.h"
#include "app/worker_thread.h"
#include "batch/batch_upgrade_job.h"
#include "batch/config_path_list.h"
#include "discovery/device_info.h"
#include "upgrade/product_type_table.h"

// The Batch Upgrade command of the window and the command line: the checks before a run,
// the configuration path list, and the one batch worker (its handle stays here until the
// next command or exit). Calls belong to one thread (the window's, the command's).
class BatchUpgradeCommand {
public:
    explicit BatchUpgradeCommand(std::shared_ptr<Clock> clock);
    // Lets a still running worker go, as abandon() does.
    ~BatchUpgradeCommand();
    BatchUpgradeCommand(const BatchUpgradeCommand&) = delete;
    BatchUpgradeCommand& operator=(const BatchUpgradeCommand&) = delete;

    // The command up to the run: stops an earlier worker at once (not waited for), pauses
    // 1500 ms, checks the window's batch range and the discovered devices, and writes
    // every device's configuration file and the configuration path list. On false a
    // message ("Please Set correct batch IP address Range.", "Please Discover the Devices
    // first.", "Please add Product Style: [%s]", a control character in a product type's
    // settings) was shown and no run may start. Product types whose password cannot be
    // read are kept for the run started next, which sends their targets nothing.
    bool prepare(std::uint32_t startIp, std::uint32_t endIp, std::span<const DeviceInfo> devices,
                 MessageBoxService& windowBoxes, const ProductTypeTable& productTypes,
                 const std::string& configPathList);

    // Creates the job and starts the worker on it; the earlier worker's handle is forgotten.
    std::shared_ptr<BatchUpgradeJob> start(BatchServices services,
                                           std::shared_ptr<BatchRunControl> control,
                                           BatchJobFiles files);

    // Stops the worker at once and lets it go (exit).
    void abandon();
    // Waits until the worker of the last run has ended and its thread is gone, so that
    // nothing of the run is left to another thread (the command line, after the run).
    void waitEnded() { m_worker.waitEnded(); }
    // True while the worker of the last run has not ended.
    bool running() const { return m_worker.running(); }

private:
    std::shared_ptr<Clock> m_clock;
    WorkerThread m_worker;
    UnsendableProductTypes m_unsendable;
};
