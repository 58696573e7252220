#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/clock.h"
#include "app/message_box_service.h"
#include "app/paths.h"
#include "app/profile_file.h"
#include "app/worker_run.h"
#include "batch/batch_device_source.h"
#include "batch/batch_hand_off_observer.h"
#include "batch/batch_job_settings.h"
#include "batch/batch_progress_sink.h"
#include "batch/batch_run_control.h"
#include "batch/batch_target_result.h"
#include "batch/config_path_list.h"
#include "upgrade/reachability_probe.h"
#include "upgrade/upgrade_delivery.h"

// What a batch run uses, owned by the run (it may outlive whoever started it). The probe
// and the delivery may refer to messageBoxes, which is therefore released last.
struct BatchServices {
    std::shared_ptr<MessageBoxService> messageBoxes;
    std::shared_ptr<ReachabilityProbe> probe;
    std::shared_ptr<UpgradeDelivery> delivery;
    std::shared_ptr<Clock> clock;
    // The targets of a "Scan Result" run.
    std::shared_ptr<BatchDeviceSource> devices;
    // Optional: the targets chosen before the run. Given, they are the run's targets in
    // either mode, and neither the device list nor the range selects any.
    std::shared_ptr<BatchDeviceSource> chosenTargets;
    std::shared_ptr<BatchProgressSink> progress;
    // Optional: who follows the hand-offs (verification).
    std::shared_ptr<BatchHandOffObserver> handOffs;
    // Optional: this run's pacing in place of the section's (never saved back).
    std::optional<BatchPacing> pacing;
};

inline constexpr char kBatchLogFileName[] = "batch.txt";

// The files a run reads and writes.
struct BatchJobFiles {
    ProfileFile settings;
    std::string jobFile;
    std::string configPathList;
    std::string log;

    // The run's setup.ini and its working directory's up.tmp, cfg_file_path.txt and batch.txt.
    static BatchJobFiles Of(const RunPaths& paths) {
        return {ProfileFile(paths.setupIni), paths.workingFile(kBatchJobFileName),
                paths.workingFile(kConfigPathListFileName), paths.workingFile(kBatchLogFileName)};
    }
    // Of the paths as they are now.
    static BatchJobFiles Standard() { return Of(RunPaths::Resolve()); }
};

// The pause before a run starts, and the command's pause after stopping an earlier worker.
inline constexpr std::uint32_t kBatchStartPauseMs = 2000;
inline constexpr std::uint32_t kBatchCommandPauseMs = 1500;

// One batch run: created by the Batch Upgrade command, run on its own worker, never
// reused. Both the starting side and the worker hold it; the worker owns everything it
// uses through it until it has ended. A stop request (the next command, exit, the dialog
// gone) sets stop, ends any wait at once and lets go of the run's hand-offs.
class BatchUpgradeJob final : public WorkerRun {
public:
    // unsendable: product types whose targets end PasswordUnreadable and are sent
    // nothing (the preparation found their password unreadable).
    BatchUpgradeJob(BatchServices services, std::shared_ptr<BatchRunControl> control,
                    BatchJobFiles files, UnsendableProductTypes unsendable = {});
    ~BatchUpgradeJob() override;

    // The worker's run, from the wait for the dialog to the end; returns 0.
    int run();

    BatchRunControl& control() { return *m_control; }
    const std::shared_ptr<BatchRunControl>& sharedControl() const { return m_control; }

    // As the run found them (read them once it has ended).
    int recordCount() const { return m_recordCount; }
    const BatchJobSettings& settings() const { return m_settings; }
    const std::vector<ConfigPathRecord>& records() const { return m_records; }
    int UpgradeMode() const { return m_upgradeMode; }

private:
    void onStopRequested() override;

    enum class Flow { Go, End };
    Flow waitReady();
    Flow pauseBeforeStart();
    void openLog();
    void closeLog();
    void flushLog();
    // Tells the run's sink that the log is lost (error: errno, or 0 when unknown).
    void warnLogUnwritten(int error);
    Flow prepare();
    void targetLoop();
    bool nextTarget(std::size_t& position, std::uint64_t& address, std::string& text);
    // Holds while paused; false when stop is 1 afterwards.
    bool holdWhilePaused();
    void waitProtocol();
    BatchOutcome handOff(const std::string& target);
    void print(const char* text);
    void endRun();

    BatchServices m_services;
    std::shared_ptr<BatchRunControl> m_control;
    BatchJobFiles m_files;

    std::FILE* m_log = nullptr;
    int m_logError = 0;           // errno of the log's first failed write
    bool m_logUnwritten = false;  // the loss of the log was told, or the log is closed
    int m_recordCount = 0;
    BatchJobSettings m_settings;
    std::string m_logFileName;
    std::vector<ConfigPathRecord> m_records;
    // First record of each address, for the lookup of every target.
    std::unordered_map<std::string, std::size_t> m_firstRecordOf;
    int m_upgradeMode = -1;
    UnsendableProductTypes m_unsendable;
};
