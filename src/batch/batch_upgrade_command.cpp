#include "batch/batch_upgrade_command.h"

#include <utility>

#include "batch/config_path_list.h"

namespace {
constexpr char kRangeNotSet[] = "Please Set correct batch IP address Range.";
constexpr char kNoDevices[] = "Please Discover the Devices first.";
}  // namespace

BatchUpgradeCommand::BatchUpgradeCommand(std::shared_ptr<Clock> clock)
    : m_clock(std::move(clock)) {}

BatchUpgradeCommand::~BatchUpgradeCommand() {
    abandon();
}

bool BatchUpgradeCommand::prepare(std::uint32_t startIp, std::uint32_t endIp,
                                  std::span<const DeviceInfo> devices,
                                  MessageBoxService& windowBoxes,
                                  const ProductTypeTable& productTypes,
                                  const std::string& configPathList) {
    m_worker.abandon();
    m_unsendable.clear();
    m_clock->sleepMs(kBatchCommandPauseMs);
    if (startIp == 0 || endIp == 0) {
        windowBoxes.show(kRangeNotSet);
        return false;
    }
    if (devices.empty()) {
        windowBoxes.show(kNoDevices);
        return false;
    }
    return WriteConfigPathList(devices, windowBoxes, productTypes, configPathList, &m_unsendable);
}

std::shared_ptr<BatchUpgradeJob> BatchUpgradeCommand::start(
    BatchServices services, std::shared_ptr<BatchRunControl> control, BatchJobFiles files) {
    auto job = std::make_shared<BatchUpgradeJob>(std::move(services), std::move(control),
                                                 std::move(files), std::move(m_unsendable));
    m_unsendable.clear();
    m_worker.start(job, [job] { return job->run(); });
    return job;
}

void BatchUpgradeCommand::abandon() {
    m_worker.abandon();
}
