#include "verify/verification_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "app/address.h"

namespace {

// A target's address as a host number; 0 for text that is no dotted-quad address (it is
// then never asked: a lenient parse would turn it into the broadcast address).
std::uint32_t UnicastNumber(const std::string& text) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return 0;
    const std::uint32_t number = ntohl(parsed.s_addr);
    return number == 0xFFFFFFFFu ? 0 : number;
}

double SecondsBetween(std::int64_t fromMs, std::int64_t toMs) {
    return double(std::max<std::int64_t>(toMs - fromMs, 0)) / 1000.0;
}

}  // namespace

VerificationTable::VerificationTable(VerifyOptions options) : m_options(options) {
    m_options.periodMs = std::max<std::uint32_t>(m_options.periodMs, 1);
}

std::size_t VerificationTable::add(VerifyTarget target, std::int64_t handOffMs,
                                   std::int64_t nowMs) {
    const std::size_t number = m_states.size();
    State state;
    state.address = UnicastNumber(target.address);
    state.handOffMs = std::min(handOffMs, nowMs);
    // Room for one round (due within a period) and its answer, also for a target handed
    // off long ago.
    const std::int64_t period = m_options.periodMs;
    state.deadlineMs =
        std::max(state.handOffMs + std::int64_t(m_options.deadlineMs), nowMs + period + period / 4);
    state.target = std::move(target);
    const bool delivered = state.target.delivered;
    m_states.push_back(std::move(state));
    ++m_pending;
    if (!delivered) {
        decide(number, UpgradeVerdict::NotVerified, nowMs);
        return number;
    }
    const State& added = m_states.back();
    if (!added.target.mac.empty())
        m_byMac[added.target.mac].push_back(number);
    else
        m_byAddressWithoutMac[added.address].push_back(number);
    m_deadlines.emplace(added.deadlineMs, number);
    if (!m_nextRoundMs) m_nextRoundMs = nowMs;
    return number;
}

std::optional<VerificationTable::Round> VerificationTable::roundDue(std::int64_t nowMs) {
    if (m_pending == 0 || !m_nextRoundMs || nowMs < *m_nextRoundMs) return std::nullopt;
    // A whole period after this one however late it is; roundSent() moves it on.
    m_nextRoundMs = nowMs + m_options.periodMs;
    bool anySilent = false;
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        State& state = m_states[i];
        if (state.decided) continue;
        if (state.asked && !state.answeredSinceAsked) {
            state.rebooted = true;
            if (!state.silent) {
                state.silent = true;
                observe(i);
            }
        }
        anySilent = anySilent || state.silent;
    }
    Round round;
    // A device that moved answers only a broadcast request; it reaches the others too.
    round.broadcast = m_options.broadcast && anySilent;
    for (State& state : m_states) {
        if (state.decided) continue;
        state.asked = true;
        state.answeredSinceAsked = false;
        if (!round.broadcast && state.address != 0) round.unicast.push_back(state.address);
    }
    return round;
}

void VerificationTable::roundSent(std::int64_t nowMs) {
    if (m_nextRoundMs) m_nextRoundMs = std::max(*m_nextRoundMs, nowMs + m_options.periodMs);
}

void VerificationTable::onReply(std::int64_t nowMs, std::uint32_t source, const std::string& mac,
                                const std::string& version) {
    if (!mac.empty()) {
        const auto found = m_byMac.find(mac);
        if (found != m_byMac.end())
            for (const std::size_t number : found->second) {
                const State& state = m_states[number];
                // Another address is followed only where broadcast replies can find it.
                if (!state.decided && (state.address == source || m_options.broadcast))
                    answered(number, nowMs, source, version);
            }
    }
    // A target whose MAC is unknown can only be told by its address.
    const auto found = m_byAddressWithoutMac.find(source);
    if (found != m_byAddressWithoutMac.end())
        for (const std::size_t number : found->second)
            if (!m_states[number].decided) answered(number, nowMs, source, version);
}

void VerificationTable::answered(std::size_t number, std::int64_t nowMs, std::uint32_t source,
                                 const std::string& version) {
    State& state = m_states[number];
    const bool changed =
        state.silent || !state.now || *state.now != version || state.address != source;
    state.answeredSinceAsked = true;
    state.silent = false;
    state.now = version;
    // Followed to its new address (targets without a MAC are found by address only).
    state.address = source;
    if (changed) observe(number);

    const bool isExpected = version == state.target.expected;
    const bool isBefore = state.target.before && version == *state.target.before;
    if (isExpected && (!isBefore || state.rebooted))
        decide(number, UpgradeVerdict::Upgraded, nowMs);
    else if (!isExpected && !isBefore && state.rebooted)
        decide(number, UpgradeVerdict::OtherVersion, nowMs);
}

UpgradeVerdict VerificationTable::verdictAtDeadline(const State& state) const {
    if (state.silent || !state.now) return UpgradeVerdict::NotBack;
    if (*state.now == state.target.expected) return UpgradeVerdict::Upgraded;
    if (state.target.before && *state.now == *state.target.before) return UpgradeVerdict::Unchanged;
    return UpgradeVerdict::OtherVersion;
}

void VerificationTable::advance(std::int64_t nowMs) {
    while (!m_deadlines.empty()) {
        const auto [deadlineMs, number] = m_deadlines.top();
        if (m_states[number].decided) {
            m_deadlines.pop();
            continue;
        }
        if (deadlineMs > nowMs) return;
        m_deadlines.pop();
        decide(number, verdictAtDeadline(m_states[number]), nowMs);
    }
}

void VerificationTable::stopAll(std::int64_t nowMs) {
    for (std::size_t i = 0; i < m_states.size(); ++i)
        if (!m_states[i].decided) decide(i, UpgradeVerdict::Stopped, nowMs);
}

void VerificationTable::decide(std::size_t number, UpgradeVerdict verdict, std::int64_t nowMs) {
    State& state = m_states[number];
    state.decided = true;
    --m_pending;
    VerifyResult result;
    result.verdict = verdict;
    result.before = state.target.before;
    if (!state.silent) result.after = state.now;
    result.rebooted = state.rebooted;
    result.seconds = SecondsBetween(state.handOffMs, nowMs);
    m_decided.push_back({number, std::move(result)});
}

void VerificationTable::observe(std::size_t number) {
    const State& state = m_states[number];
    VerifyObservation observation;
    observation.address =
        state.address != 0 ? NumberToAddress(state.address) : state.target.address;
    if (!state.silent) observation.now = state.now;
    observation.rebooted = state.rebooted;
    m_observed.push_back({number, std::move(observation)});
}

std::optional<std::int64_t> VerificationTable::nextDueMs() const {
    if (m_pending == 0) return std::nullopt;
    std::optional<std::int64_t> next = m_nextRoundMs;
    if (!m_deadlines.empty()) {
        const std::int64_t deadline = m_deadlines.top().first;
        next = next ? std::min(*next, deadline) : deadline;
    }
    return next;
}

std::vector<VerificationTable::Decided> VerificationTable::takeDecided() {
    return std::exchange(m_decided, {});
}

std::vector<VerificationTable::Observed> VerificationTable::takeObserved() {
    return std::exchange(m_observed, {});
}
