#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/worker_thread.h"
#include "verify/upgrade_verifier.h"
#include "verify/verify_target.h"
#include "verify/verify_transport.h"

class UiHandoff;

// What a verification of the window talks to devices and time with.
struct VerifyUpgradeParts {
    // The clock the targets' hand-off ticks are of.
    std::shared_ptr<Clock> clock;
    // Opens the transport on the worker; nullptr with the reason when it cannot.
    std::function<std::shared_ptr<VerifyTransport>(std::string& failure)> openTransport;
    VerifyOptions options;
};

// The verification of one upgrade run of the window, from the run's first hand-off on: a
// worker asks the run's targets while the run goes on and after it, and hands what it sees
// to this object on the UI thread, which keeps one row per target for the dialog that
// shows it. Targets are added from the run's thread; everything else is UI thread only.
class UpgradeVerification : public QObject {
    Q_OBJECT

public:
    struct Row {
        VerifyTarget target;
        std::optional<VerifyObservation> seen;
        std::optional<VerifyResult> result;
        // When its deadline falls, on the parts' clock.
        std::uint32_t deadlineTick = 0;
    };

    // Starts the worker; it waits for targets.
    UpgradeVerification(VerifyUpgradeParts parts, QObject* parent = nullptr);
    // Lets the worker go at once; it ends by itself.
    ~UpgradeVerification() override;

    // What the run's thread adds its targets with; it may outlive this object.
    using Adder = std::function<void(VerifyTarget)>;
    Adder adder();
    // No more targets come (the run has ended).
    void close();

    // Ends the verification; the rows without a verdict read "stopped".
    void stop();
    // Verifies the stopped rows once more, with a worker of their own.
    void resume();
    bool running() const { return m_running; }
    bool anyStopped() const;

    const std::vector<Row>& rows() const { return m_rows; }
    // Rows still without a verdict.
    std::size_t awaitedCount() const;
    // Until the last awaited row's deadline, on the parts' clock at now; 0 when none waits.
    std::int64_t leftMs(std::uint32_t now) const;
    // The clock the deadlines are on.
    const std::shared_ptr<Clock>& clock() const { return m_parts.clock; }
    // How many rows have each verdict: only verdicts that occur, upgraded first, then in
    // the verdicts' own order.
    std::vector<std::pair<UpgradeVerdict, std::size_t>> verdictCounts() const;
    // Some target was handed its configuration.
    bool delivered() const { return m_delivered; }
    // Why the last worker could not verify, if it could not.
    const QString& failure() const { return m_failure; }

signals:
    void rowAdded(int row);
    void rowChanged(int row);
    void ended();

private:
    // One worker and the rows of its targets, in the verifier's order.
    struct Generation;
    void startWorker(std::shared_ptr<Generation> generation);
    void onAdded(std::size_t number, const VerifyTarget& target);
    // The row of a generation's target number, while that row is still undecided.
    std::optional<std::size_t> openRowOf(int generation, std::size_t number) const;
    void onObserved(int generation, std::size_t number, const VerifyObservation& observation);
    void onDecided(int generation, std::size_t number, const VerifyResult& result);
    void onWorkerEnded(int generation, const std::string& failure);
    std::uint32_t deadlineOf(const VerifyTarget& target) const;

    VerifyUpgradeParts m_parts;
    std::shared_ptr<UiHandoff> m_handoff;
    std::vector<std::shared_ptr<Generation>> m_generations;
    WorkerThread m_worker;
    std::vector<Row> m_rows;
    bool m_running = false;
    bool m_delivered = false;
    QString m_failure;
};
