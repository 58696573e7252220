#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/clock.h"
#include "app/wake_signal.h"
#include "batch/batch_job_settings.h"
#include "batch/batch_run_control.h"
#include "batch/batch_run_guard.h"
#include "batch/batch_target_result.h"
#include "batch/batch_upgrade_job.h"
#include "batch/canary_gate.h"
#include "discovery/device_info.h"
#include "inventory/fleet_recorder.h"
#include "upgrade/product_type_table.h"
#include "verify/upgrade_verifier.h"
#include "verify/verify_target.h"
#include "verify/verify_transport.h"

// What a rollout is started with: the canary that must come back upgraded before the rest
// is touched, the safety stop, the verification and the batch pacing of this run.
struct RolloutOptions {
    int canary = 1;       // 0: no canary
    int maxFailures = 3;  // 0: no safety stop
    VerifyOptions verify;
    BatchPacing pacing;
};

// How a rollout ended, once it has.
enum class RolloutEnd {
    Running,
    Completed,  // every target was reached
    Canary,     // a canary target was not upgraded: nothing was sent past the canary
    Failures,   // the safety stop: maxFailures lines in a row were not "Successful."
    Stopped,    // the operator's Stop
};

// One target of a rollout as it stands.
struct RolloutRow {
    VerifyTarget target;  // address, MAC, product type, versions as the store had them
    bool reached = false;                   // the run is done with it (handed off or not)
    std::optional<BatchTargetResult> line;  // its line, as the run shows it
    std::optional<VerifyObservation> seen;  // what verification sees of it now
    std::optional<VerifyResult> result;     // its verdict
};

// The bar's counts: every target is in exactly one of them.
struct RolloutCounts {
    std::size_t upgraded = 0;  // verdict upgraded
    std::size_t failed = 0;    // any other verdict
    std::size_t awaited = 0;   // not reached yet, or reached and its verdict awaited
    std::size_t notSent = 0;   // never reached, and the run is over
    std::size_t total() const { return upgraded + failed + awaited + notSent; }
};

// A rollout: one batch run over chosen targets in their order, with the targets' hand-offs
// verified as they go, a canary first and a safety stop (BatchRunGuard). The run itself is
// the batch engine's (BatchUpgradeJob, its lines and pacing); this adds the targets' rows
// and verdicts, which the window and the command line read. Thread-safe: the batch worker
// and the verifier's thread report here; `changed` is called on theirs with a row's number
// (kEnded once the verification is over).
class Rollout {
public:
    static constexpr std::size_t kEnded = static_cast<std::size_t>(-1);
    using Changed = std::function<void(std::size_t row)>;

    // targets: each once, in the run's order, as the store or a discovery knows them.
    Rollout(std::vector<DeviceInfo> targets, const ProductTypeTable& productTypes,
            RolloutOptions options, std::shared_ptr<Clock> clock, Changed changed = {});
    // Stops the verification if it still runs and waits for its thread.
    ~Rollout();
    Rollout(const Rollout&) = delete;
    Rollout& operator=(const Rollout&) = delete;

    // The addresses to hand off to, in order.
    std::vector<std::string> addresses() const;
    const std::vector<DeviceInfo>& devices() const { return m_devices; }
    const RolloutOptions& options() const { return m_options; }

    // Starts verifying on a thread of its own through transport.
    void startVerification(std::shared_ptr<VerifyTransport> transport);
    // Fills the run's chosen targets, pacing, guarded sink (its lines go on to `lines`) and
    // hand-off observer; after startVerification(). The run shares what it uses, so it may
    // outlive the rollout.
    void attach(BatchServices& services, std::shared_ptr<BatchRunControl> control,
                std::shared_ptr<BatchProgressSink> lines);
    // The run has ended (its worker is gone): no more targets; the operator pressed Stop
    // when `stopped`.
    void runEnded(bool stopped);
    // Ends the verification now: the targets still without a verdict read "stopped".
    void stopVerification();

    RolloutEnd end() const;
    bool verificationEnded() const;
    // While the run waits for the canary's verdicts.
    bool canaryHeld() const;
    std::vector<RolloutRow> rows() const;
    RolloutRow row(std::size_t index) const;
    std::size_t size() const { return m_devices.size(); }
    RolloutCounts counts() const;

    // The run and every target's line, status and verdict into the store, and each device
    // that answered verification with the version it answered (so the fleet shows it
    // without a rescan). After the verification has ended.
    void record(FleetRecorder& recorder, std::int64_t run) const;

private:
    class Board;
    class LineSink;
    class HandOffs;

    std::vector<DeviceInfo> m_devices;
    RolloutOptions m_options;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Board> m_board;
    std::shared_ptr<UpgradeVerifier> m_verifier;
    std::shared_ptr<BatchRunGuard> m_guard;
    std::shared_ptr<CanaryGate> m_gate;
    WakeSignal m_stopVerification;
    std::thread m_verifying;
    const VerifyTargetBuilder m_builder;
};

// Who answers at each target's address now, each asked once with "GETALL" through transport
// (replies awaited up to waitMs, less once every target has answered): per target, the MAC
// of another device that answered from its address, else empty (its own MAC answered, or
// nothing did, or the target's MAC is not known). A configuration handed to that address
// would reach the other device.
std::vector<std::string> OthersAnsweringAt(VerifyTransport& transport,
                                           const std::vector<DeviceInfo>& targets,
                                           std::uint32_t waitMs);
