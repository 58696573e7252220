#include "ui/upgrade/upgrade_verification.h"

#include <algorithm>
#include <atomic>

#include "ui/platform/ui_handoff.h"

struct UpgradeVerification::Generation {
    int id = 0;
    std::shared_ptr<UpgradeVerifier> verifier;  // none when the transport could not be had
    // The row of each of the verifier's targets; the first generation's are its own order.
    std::vector<int> rowOf;
};

namespace {

// Hands what a worker's verifier sees to the UI thread; dropped once the receiver is gone.
class HandedOffVerification final : public VerificationSink {
public:
    using Observed = std::function<void(std::size_t, const VerifyObservation&)>;
    using Decided = std::function<void(std::size_t, const VerifyResult&)>;
    HandedOffVerification(std::shared_ptr<UiHandoff> handoff, Observed observed, Decided decided)
        : m_handoff(std::move(handoff)),
          m_observed(std::move(observed)),
          m_decided(std::move(decided)) {}

    void observed(std::size_t target, const VerifyObservation& observation) override {
        m_handoff->post([f = m_observed, target, observation] { f(target, observation); });
    }
    void decided(std::size_t target, const VerifyResult& result) override {
        m_handoff->post([f = m_decided, target, result] { f(target, result); });
    }

private:
    std::shared_ptr<UiHandoff> m_handoff;
    Observed m_observed;
    Decided m_decided;
};

VerifyResult StoppedResult(const VerifyTarget& target) {
    VerifyResult result;
    result.verdict = UpgradeVerdict::Stopped;
    result.before = target.before;
    return result;
}

}  // namespace

UpgradeVerification::UpgradeVerification(VerifyUpgradeParts parts, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_handoff(std::make_shared<UiHandoff>(this)) {
    auto first = std::make_shared<Generation>();
    startWorker(first);
}

UpgradeVerification::~UpgradeVerification() {
    m_handoff->abandon();
    m_worker.abandon();
}

void UpgradeVerification::startWorker(std::shared_ptr<Generation> generation) {
    generation->id = int(m_generations.size());
    m_generations.push_back(generation);
    std::string failure;
    std::shared_ptr<VerifyTransport> transport = m_parts.openTransport(failure);
    if (!transport) {
        m_failure = QString::fromStdString(failure);
        m_running = false;
        return;
    }
    m_failure.clear();
    generation->verifier =
        std::make_shared<UpgradeVerifier>(std::move(transport), m_parts.clock, m_parts.options);
    m_running = true;
    auto run = std::make_shared<WorkerRun>();
    std::shared_ptr<UiHandoff> handoff = m_handoff;
    const int id = generation->id;
    m_worker.start(run, [run, generation, handoff, id, this] {
        HandedOffVerification sink(
            handoff,
            [this, id](std::size_t n, const VerifyObservation& o) { onObserved(id, n, o); },
            [this, id](std::size_t n, const VerifyResult& r) { onDecided(id, n, r); });
        generation->verifier->run(sink, run->wakeFd());
        handoff->post([this, id] { onWorkerEnded(id, {}); });
        return 0;
    });
}

UpgradeVerification::Adder UpgradeVerification::adder() {
    std::shared_ptr<UpgradeVerifier> verifier = m_generations.front()->verifier;
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    return [verifier, next, handoff = m_handoff, this](VerifyTarget target) {
        const std::size_t number = (*next)++;
        // The row first: the verifier's news of it can only follow.
        handoff->post([this, number, target] { onAdded(number, target); });
        if (verifier) verifier->add(std::move(target));
    };
}

void UpgradeVerification::close() {
    if (const auto& verifier = m_generations.front()->verifier) verifier->close();
}

void UpgradeVerification::stop() {
    if (const auto& run = m_worker.run()) run->requestStop();
}

bool UpgradeVerification::anyStopped() const {
    return std::any_of(m_rows.begin(), m_rows.end(), [](const Row& row) {
        return row.result && row.result->verdict == UpgradeVerdict::Stopped;
    });
}

void UpgradeVerification::resume() {
    if (m_running) return;
    auto generation = std::make_shared<Generation>();
    std::vector<VerifyTarget> targets;
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        Row& r = m_rows[row];
        if (!r.result || r.result->verdict != UpgradeVerdict::Stopped) continue;
        generation->rowOf.push_back(int(row));
        targets.push_back(r.target);
    }
    if (targets.empty()) return;
    startWorker(generation);
    if (!generation->verifier) return;
    for (int row : generation->rowOf) {
        m_rows[std::size_t(row)].result.reset();
        m_rows[std::size_t(row)].deadlineTick = deadlineOf(m_rows[std::size_t(row)].target);
        emit rowChanged(row);
    }
    for (VerifyTarget& target : targets) generation->verifier->add(std::move(target));
    generation->verifier->close();
}

std::uint32_t UpgradeVerification::deadlineOf(const VerifyTarget& target) const {
    // As the verifier counts: from the hand-off, yet a round and its answer from now.
    const std::uint32_t now = m_parts.clock->tickMs();
    const std::int64_t period = m_parts.options.periodMs;
    const std::int64_t left =
        std::int64_t(m_parts.options.deadlineMs) - std::int32_t(now - target.handOffTick);
    return now + std::uint32_t(std::max(left, period + period / 4));
}

void UpgradeVerification::onAdded(std::size_t number, const VerifyTarget& target) {
    if (number != m_rows.size()) return;  // the first generation's order is the rows' order
    Row row;
    row.target = target;
    row.deadlineTick = deadlineOf(target);
    // Added after its verification has ended (a run let go that finished one more hand-off).
    if (!m_running || m_generations.size() > 1) row.result = StoppedResult(target);
    m_rows.push_back(std::move(row));
    if (target.delivered) m_delivered = true;
    emit rowAdded(int(m_rows.size()) - 1);
}

std::optional<std::size_t> UpgradeVerification::openRowOf(int generation,
                                                          std::size_t number) const {
    const std::vector<int>& rowOf = m_generations[std::size_t(generation)]->rowOf;
    const std::size_t row = rowOf.empty() ? number : std::size_t(rowOf.at(number));
    if (row >= m_rows.size() || m_rows[row].result) return std::nullopt;
    return row;
}

void UpgradeVerification::onObserved(int generation, std::size_t number,
                                     const VerifyObservation& observation) {
    const auto row = openRowOf(generation, number);
    if (!row) return;
    m_rows[*row].seen = observation;
    emit rowChanged(int(*row));
}

void UpgradeVerification::onDecided(int generation, std::size_t number,
                                    const VerifyResult& result) {
    const auto row = openRowOf(generation, number);
    if (!row) return;
    m_rows[*row].result = result;
    emit rowChanged(int(*row));
}

void UpgradeVerification::onWorkerEnded(int generation, const std::string& failure) {
    if (generation + 1 != int(m_generations.size())) return;
    m_running = false;
    if (!failure.empty()) m_failure = QString::fromStdString(failure);
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].result) continue;
        m_rows[row].result = StoppedResult(m_rows[row].target);
        emit rowChanged(int(row));
    }
    emit ended();
}
