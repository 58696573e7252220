/*
 * Keeps the books between a batch run and the verification of what it handed off. One Board holds
 * the rows under a mutex: the run's worker reports hand-offs and lines to it through HandOffs and
 * LineSink, the verifier's thread reports observations and verdicts, and readers take copies.
 * Verdicts also wake the canary wait, which holds the run back until the first rows are decided.
 * startVerification() has to come before attach(), because the hand-off observer takes the
 * verifier as it is then; runEnded() closes the intake, and record() writes out the rows.
 */
#include "verify/rollout.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <utility>

#include "app/address.h"
#include "batch/batch_device_source.h"
#include "inventory/device_inventory.h"
#include "verify/verdict_record.h"

namespace {

// Bounds how late waitUpgraded() notices a Stop: stopped() is polled, as nothing signals the
// condition variable for it.
constexpr auto kStopPollPeriod = std::chrono::milliseconds(100);

}  // namespace

// Every row, shared by the run's worker, the verifier's thread and the readers.
class Rollout::Board final : public VerificationSink {
public:
    Board(std::vector<RolloutRow> rows, Changed changed)
        : m_rows(std::move(rows)), m_changed(std::move(changed)) {
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_rowOf.emplace(m_rows[i].target.address, i);
    }

    // The run is done with this address; the row's target as verification takes it.
    std::optional<VerifyTarget> reached(const std::string& address, bool delivered,
                                        std::uint32_t tick) {
        std::optional<VerifyTarget> target;
        std::size_t row = 0;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_rowOf.find(address);
            // A second hand-off of the same address gives nullopt, so the verifier does not get a
            // target twice and m_verifierRows stays in step with its numbering.
            if (found == m_rowOf.end() || m_rows[found->second].reached) return std::nullopt;
            row = found->second;
            RolloutRow& r = m_rows[row];
            r.reached = true;
            r.target.delivered = delivered;
            r.target.handOffTick = tick;
            // The verifier numbers targets in the order they are added, which is the hand-off
            // order and not the row order: when row 2 is reached first and row 0 next, this holds
            // {2, 0} and verifier target 1 is row 0.
            m_verifierRows.push_back(row);
            target = r.target;
        }
        // Called with the mutex released: a listener that reads row() or counts() from the
        // callback would otherwise lock the same mutex again and hang.
        notify(row);
        return target;
    }

    void lined(const BatchTargetResult& result) {
        std::size_t row = 0;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_rowOf.find(result.address);
            if (found == m_rowOf.end()) return;
            row = found->second;
            m_rows[row].line = result;
        }
        notify(row);
    }

    void observed(std::size_t target, const VerifyObservation& observation) override {
        std::size_t row = 0;
        {
            std::lock_guard lock(m_mutex);
            if (target >= m_verifierRows.size()) return;
            row = m_verifierRows[target];
            m_rows[row].seen = observation;
        }
        notify(row);
    }

    void decided(std::size_t target, const VerifyResult& result) override {
        std::size_t row = 0;
        {
            std::lock_guard lock(m_mutex);
            if (target >= m_verifierRows.size()) return;
            row = m_verifierRows[target];
            m_rows[row].result = result;
        }
        m_decidedChanged.notify_all();
        notify(row);
    }

    // The first `count` rows all upgraded; waits for their verdicts, or until stopped().
    bool waitUpgraded(std::size_t count, const std::function<bool()>& stopped) {
        // wait_for gives the mutex up while it sleeps, so decided() can store verdicts meanwhile.
        // stopped() runs with the mutex held and must not call back into the board.
        std::unique_lock lock(m_mutex);
        for (;;) {
            std::size_t known = 0;
            for (std::size_t i = 0; i < count && i < m_rows.size(); ++i) {
                if (!m_rows[i].result) continue;
                // A canary found bad needs no more verdicts to say so.
                if (m_rows[i].result->verdict != UpgradeVerdict::Upgraded) return false;
                ++known;
            }
            // With a count of 3 and only 2 rows, 2 upgraded verdicts are enough; a count of 0
            // passes at once.
            if (known == std::min(count, m_rows.size())) return true;
            // No verdict follows once the verification is over. Tested after the count, so that a
            // complete set of upgraded rows still passes.
            if (m_verificationOver) return false;
            if (stopped && stopped()) return false;
            m_decidedChanged.wait_for(lock, kStopPollPeriod);
        }
    }

    void runOver(bool stopped) {
        {
            std::lock_guard lock(m_mutex);
            m_runOver = true;
            m_stoppedByOperator = stopped;
        }
        // kEnded is sent here and again by verificationOver(), so a listener has to ask which of
        // the two has ended.
        notify(kEnded);
    }

    void verificationOver() {
        {
            std::lock_guard lock(m_mutex);
            // Verdicts that never came (the verification was stopped) read "stopped".
            for (std::size_t row : m_verifierRows) {
                // Rows never handed off are not in m_verifierRows and stay without a verdict, so
                // counts() can still report them as notSent.
                RolloutRow& r = m_rows[row];
                if (r.result) continue;
                VerifyResult stopped;
                stopped.verdict = UpgradeVerdict::Stopped;
                stopped.before = r.target.before;
                r.result = stopped;
            }
            m_verificationOver = true;
        }
        m_decidedChanged.notify_all();
        notify(kEnded);
    }

    bool runIsOver() const {
        std::lock_guard lock(m_mutex);
        return m_runOver;
    }
    bool stoppedByOperator() const {
        std::lock_guard lock(m_mutex);
        return m_stoppedByOperator;
    }
    bool verificationIsOver() const {
        std::lock_guard lock(m_mutex);
        return m_verificationOver;
    }
    std::vector<RolloutRow> rows() const {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }
    RolloutRow row(std::size_t index) const {
        std::lock_guard lock(m_mutex);
        // at() throws std::out_of_range for a number past the rows, kEnded included.
        return m_rows.at(index);
    }
    RolloutCounts counts() const {
        std::lock_guard lock(m_mutex);
        RolloutCounts counts;
        // A verdict outweighs everything else. Of 5 rows with 2 upgraded, 1 not back and 2 never
        // reached, the last 2 are awaited while the run goes on and notSent once it is over.
        for (const RolloutRow& r : m_rows) {
            if (r.result)
                ++(r.result->verdict == UpgradeVerdict::Upgraded ? counts.upgraded : counts.failed);
            else if (!r.reached && m_runOver)
                ++counts.notSent;
            else
                ++counts.awaited;
        }
        return counts;
    }

private:
    void notify(std::size_t row) {
        if (m_changed) m_changed(row);
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_decidedChanged;
    std::vector<RolloutRow> m_rows;
    std::unordered_map<std::string, std::size_t> m_rowOf;
    std::vector<std::size_t> m_verifierRows;  // the row of each verifier target number
    bool m_runOver = false;
    bool m_stoppedByOperator = false;
    bool m_verificationOver = false;
    Changed m_changed;
};

// The run's lines: into the rows first, then on to where they are shown.
class Rollout::LineSink final : public BatchProgressSink {
public:
    LineSink(std::shared_ptr<Board> board, std::shared_ptr<BatchProgressSink> next)
        : m_board(std::move(board)), m_next(std::move(next)) {}
    void appendResult(const BatchTargetResult& result) override {
        m_board->lined(result);
        m_next->appendResult(result);
    }
    void warn(const std::string& line) override { m_next->warn(line); }
    void abandon() override { m_next->abandon(); }

private:
    std::shared_ptr<Board> m_board;
    std::shared_ptr<BatchProgressSink> m_next;
};

// Each target the run is done with, to its row and to the verifier.
class Rollout::HandOffs final : public BatchHandOffObserver {
public:
    HandOffs(std::shared_ptr<Board> board, std::shared_ptr<UpgradeVerifier> verifier,
             std::shared_ptr<Clock> clock)
        : m_board(std::move(board)), m_verifier(std::move(verifier)), m_clock(std::move(clock)) {}
    void reached(const std::string& target, bool delivered) override {
        // The board registers the row before the verifier learns of the target; the other way
        // round, a verdict could arrive for a number the board does not know yet and be dropped.
        // Without a verifier the row is still marked reached.
        if (std::optional<VerifyTarget> verified =
                m_board->reached(target, delivered, m_clock->tickMs()))
            if (m_verifier) m_verifier->add(std::move(*verified));
    }

private:
    std::shared_ptr<Board> m_board;
    std::shared_ptr<UpgradeVerifier> m_verifier;
    std::shared_ptr<Clock> m_clock;
};

// m_builder is built from m_devices, not from targets, which has been moved from by then; this
// relies on m_devices being declared before it. The rows follow the order of m_devices, and
// record() pairs the two by index. The false and 0 given to make() are placeholders until the
// hand-off.
Rollout::Rollout(std::vector<DeviceInfo> targets, const ProductTypeTable& productTypes,
                 RolloutOptions options, std::shared_ptr<Clock> clock, Changed changed)
    : m_devices(std::move(targets)),
      m_options(options),
      m_clock(std::move(clock)),
      m_builder(m_devices, productTypes) {
    std::vector<RolloutRow> rows;
    for (const DeviceInfo& device : m_devices) {
        RolloutRow row;
        row.target = m_builder.make(FieldText(device.ip_address), false, 0);
        rows.push_back(std::move(row));
    }
    m_board = std::make_shared<Board>(std::move(rows), std::move(changed));
}

// The stop is raised first, or the join could last until the remaining targets' deadlines. The
// join must precede the destruction of the members: the thread uses m_stopVerification's
// descriptor, and destroying a joinable std::thread terminates the process.
Rollout::~Rollout() {
    stopVerification();
    if (m_verifier) m_verifier->close();
    if (m_verifying.joinable()) m_verifying.join();
}

std::vector<std::string> Rollout::addresses() const {
    std::vector<std::string> addresses;
    for (const DeviceInfo& device : m_devices) addresses.push_back(FieldText(device.ip_address));
    return addresses;
}

// To be called at most once: assigning to a std::thread that is still joinable terminates the
// process. The thread shares the verifier and the board instead of holding this.
// verificationOver() follows run() on the same thread, so rows are closed only after the
// verifier's loop has returned.
void Rollout::startVerification(std::shared_ptr<VerifyTransport> transport) {
    m_verifier = std::make_shared<UpgradeVerifier>(std::move(transport), m_clock, m_options.verify);
    m_verifying = std::thread([verifier = m_verifier, board = m_board,
                               stopFd = m_stopVerification.fd()] {
        verifier->run(*board, stopFd);
        board->verificationOver();
    });
}

void Rollout::attach(BatchServices& services, std::shared_ptr<BatchRunControl> control,
                     std::shared_ptr<BatchProgressSink> lines) {
    services.chosenTargets = std::make_shared<AddressListDeviceSource>(addresses());
    services.pacing = m_options.pacing;
    services.handOffs = std::make_shared<HandOffs>(m_board, m_verifier, m_clock);
    std::function<bool()> canaryPassed;
    // Without a canary there is no gate and canaryPassed stays empty. The gate captures the board,
    // not this, so it can still be asked if the run outlives the rollout.
    if (m_options.canary > 0) {
        m_gate = std::make_shared<CanaryGate>(
            [board = m_board](std::size_t count, const std::function<bool()>& stopped) {
                return board->waitUpgraded(count, stopped);
            },
            control, std::size_t(m_options.canary));
        canaryPassed = [gate = m_gate] { return gate->passed(); };
    }
    // control is moved from here, so the gate above has to take its copy first.
    m_guard = std::make_shared<BatchRunGuard>(
        std::make_shared<LineSink>(m_board, std::move(lines)), std::move(control),
        BatchGuardOptions{m_options.maxFailures, m_options.canary}, std::move(canaryPassed));
    services.progress = m_guard;
}

void Rollout::runEnded(bool stopped) {
    // The first call decides; a later one cannot overwrite the stopped flag.
    if (m_board->runIsOver()) return;
    m_board->runOver(stopped);
    // With a verifier, its own thread reports the end after the close; without one no thread
    // would, so the board is closed here.
    if (m_verifier) {
        m_verifier->close();
    } else {
        m_board->verificationOver();
    }
}

void Rollout::stopVerification() {
    m_stopVerification.raise();
}

RolloutEnd Rollout::end() const {
    if (!m_board->runIsOver()) return RolloutEnd::Running;
    // The guard's reason goes first, so a canary or failure stop is reported as such even when
    // runEnded() was told stopped.
    const BatchGuardStop stoppedBy = m_guard ? m_guard->stoppedBy() : BatchGuardStop::None;
    if (stoppedBy == BatchGuardStop::Canary) return RolloutEnd::Canary;
    if (stoppedBy == BatchGuardStop::Failures) return RolloutEnd::Failures;
    if (m_board->stoppedByOperator()) return RolloutEnd::Stopped;
    return RolloutEnd::Completed;
}

bool Rollout::verificationEnded() const {
    return m_board->verificationIsOver();
}

bool Rollout::canaryHeld() const {
    return m_gate && m_gate->held();
}

std::vector<RolloutRow> Rollout::rows() const {
    return m_board->rows();
}

RolloutRow Rollout::row(std::size_t index) const {
    return m_board->row(index);
}

RolloutCounts Rollout::counts() const {
    return m_board->counts();
}

void Rollout::record(FleetRecorder& recorder, std::int64_t run) const {
    // One copy under one lock, so that all targets are recorded as of the same moment.
    const std::vector<RolloutRow> rows = m_board->rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RolloutRow& row = rows[i];
        RunTarget target;
        target.address = row.target.address;
        target.key = row.target.mac;
        target.versionBefore = row.target.before.value_or("");
        if (row.line) {
            target.line = row.line->line();
            target.status = row.line->status();
        } else {
            // Reached but its line kept back by Stop, or never reached.
            target.status = row.reached ? "stopped" : "not_sent";
        }
        if (row.result) {
            AddVerdict(target, *row.result);
            RecordVerifiedVersion(recorder, m_devices[i], *row.result);
        }
        recorder.target(run, std::move(target));
    }
}

std::vector<std::string> OthersAnsweringAt(VerifyTransport& transport,
                                           const std::vector<DeviceInfo>& targets,
                                           std::uint32_t waitMs) {
    std::vector<std::string> others(targets.size());
    std::unordered_map<std::uint32_t, std::size_t> targetAt;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::uint32_t address = AddressToNumber(FieldText(targets[i].ip_address));
        if (address == 0) continue;
        targetAt.emplace(address, i);
        transport.ask(address);
    }
    std::vector<bool> answered(targets.size(), false);
    std::size_t answers = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::vector<VerifyReply> replies;
    while (answers < targetAt.size()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        replies.clear();
        // Rounded up: with 0.4 ms left, rounding down would pass 0 and spin until the deadline.
        // The call may return before its wait is over, hence the loop.
        transport.receive(
            std::uint32_t(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()),
            {}, replies);
        for (const VerifyReply& reply : replies) {
            const auto found = targetAt.find(reply.source);
            if (found == targetAt.end()) continue;
            const std::size_t i = found->second;
            // Two replies from one address count as one answer, or the loop could end with another
            // target still unheard. The MAC is compared for each reply all the same, so a second
            // device at that address can be noticed too.
            if (!answered[i]) {
                answered[i] = true;
                ++answers;
            }
            // Normalised, so that two spellings of one MAC do not pass for two devices.
            const std::optional<std::string> own = NormaliseMac(FieldText(targets[i].mac_address));
            const std::optional<std::string> seen = NormaliseMac(reply.mac);
            // Judged only where both are known: a device keyed by its address has no MAC.
            if (own && seen && *own != *seen && others[i].empty()) others[i] = reply.mac;
        }
    }
    return others;
}
