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
    // The round that ends here is judged before it is closed.
    advance(nowMs);
    bool anySilent = false;
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        if (m_states[i].decided) continue;
        closeRound(i);
        anySilent = anySilent || m_states[i].silent;
    }
    Round round;
    // A device that moved answers only a broadcast request; it reaches the others too.
    round.broadcast = m_options.broadcast && anySilent;
    for (State& state : m_states) {
        if (state.decided) continue;
        state.asked = true;
        if (!round.broadcast && state.address != 0) round.unicast.push_back(state.address);
    }
    m_judgeMs = nowMs + m_options.periodMs / 4;
    return round;
}

void VerificationTable::roundSent(std::int64_t nowMs) {
    if (m_nextRoundMs) m_nextRoundMs = std::max(*m_nextRoundMs, nowMs + m_options.periodMs);
    // The answers to the last requests get their quarter period too.
    if (m_judgeMs) m_judgeMs = std::max(*m_judgeMs, nowMs + m_options.periodMs / 4);
}

void VerificationTable::onReply(std::int64_t nowMs, std::uint32_t source, const std::string& mac,
                                const std::string& version, std::optional<std::uint32_t> upTime) {
    const Heard heard{source, version, upTime, nowMs};
    if (!mac.empty()) {
        const auto found = m_byMac.find(mac);
        if (found != m_byMac.end())
            for (const std::size_t number : found->second)
                if (!m_states[number].decided) answered(number, heard);
    }
    // A target whose MAC is unknown can only be told by its address.
    const auto found = m_byAddressWithoutMac.find(source);
    if (found != m_byAddressWithoutMac.end())
        for (const std::size_t number : found->second)
            if (!m_states[number].decided) answered(number, heard);
}

void VerificationTable::answered(std::size_t number, const Heard& heard) {
    State& state = m_states[number];
    // Before its first request the rounds of others are not its own.
    if (!state.asked) return;
    if (state.heard) {
        const Heard& first = *state.heard;
        if (first.source == heard.source && first.version == heard.version) return;
        // Anyone on the segment can send a reply: when two disagree, neither is believed.
        const std::string who = state.target.mac.empty() ? state.target.address : state.target.mac;
        decide(number, UpgradeVerdict::Conflict, heard.atMs,
               who + " answered " + first.version + " from " + NumberToAddress(first.source) +
                   " and " + heard.version + " from " + NumberToAddress(heard.source) +
                   " in one round");
        return;
    }
    state.heard = heard;
    if (heard.source == state.address) take(number, heard);
    if (!m_judgeMs) judge(number, heard.atMs);
}

bool VerificationTable::fitsReboot(const State& state, const Heard& heard) const {
    return heard.upTime && std::int64_t(*heard.upTime) * 1000 < heard.atMs - state.handOffMs;
}

void VerificationTable::take(std::size_t number, const Heard& heard) {
    State& state = m_states[number];
    const bool changed = state.silent || !state.now || *state.now != heard.version;
    if (heard.upTime) {
        // Up for less time than it answered before: it has started once more.
        if (state.lastUpTime && *heard.upTime < *state.lastUpTime) state.settleFromMs.reset();
        state.lastUpTime = heard.upTime;
    }
    if (fitsReboot(state, heard)) state.rebooted = true;
    if (state.now != heard.version) state.settleFromMs.reset();
    state.silent = false;
    state.now = heard.version;
    const bool isBefore = state.target.before && heard.version == *state.target.before;
    if (isBefore && state.rebooted && !state.settleFromMs) state.settleFromMs = heard.atMs;
    if (changed) observe(number);
}

void VerificationTable::judge(std::size_t number, std::int64_t nowMs) {
    State& state = m_states[number];
    if (state.decided || !state.heard || state.judged) return;
    state.judged = true;
    const Heard heard = *state.heard;
    if (heard.source != state.address) {
        // Followed to another address only as the class comment says; else it is silent
        // at its address (closeRound() counts the rounds of the other).
        const bool follows = m_options.broadcast && state.addressWasSilent && state.candidate &&
                             state.candidateRounds >= 1 &&
                             state.candidate->source == heard.source &&
                             state.candidate->version == heard.version && fitsReboot(state, heard);
        if (!follows) return;
        state.address = heard.source;
        state.rebooted = true;
        state.expectedRounds = heard.version == state.target.expected ? state.candidateRounds : 0;
        state.addressWasSilent = false;
        state.candidate.reset();
        state.candidateRounds = 0;
        take(number, heard);  // observed there
    }
    const bool isExpected = heard.version == state.target.expected;
    const bool isBefore = state.target.before && heard.version == *state.target.before;
    if (isExpected && state.rebooted && state.expectedRounds >= 1)
        decide(number, UpgradeVerdict::Upgraded, nowMs);
    else if (!isExpected && !isBefore && state.rebooted)
        decide(number, UpgradeVerdict::OtherVersion, nowMs);
    else if (isBefore && !isExpected && state.rebooted && state.settleFromMs &&
             nowMs - *state.settleFromMs >= std::int64_t(m_options.settleMs))
        decide(number, UpgradeVerdict::Unchanged, nowMs);
}

void VerificationTable::closeRound(std::size_t number) {
    State& state = m_states[number];
    if (!state.asked) return;
    const std::optional<Heard> heard = std::exchange(state.heard, std::nullopt);
    state.judged = false;
    if (heard && heard->source == state.address) {
        state.expectedRounds =
            heard->version == state.target.expected ? state.expectedRounds + 1 : 0;
        state.addressWasSilent = false;
        state.candidate.reset();
        state.candidateRounds = 0;
        return;
    }
    // Silent at its address: the reboot.
    state.rebooted = true;
    state.expectedRounds = 0;
    state.settleFromMs.reset();
    if (!state.silent) {
        state.silent = true;
        observe(number);
    }
    if (m_options.broadcast && heard && state.addressWasSilent && fitsReboot(state, *heard)) {
        if (state.candidate && state.candidate->source == heard->source &&
            state.candidate->version == heard->version)
            ++state.candidateRounds;
        else {
            state.candidate = heard;
            state.candidateRounds = 1;
        }
    } else {
        state.candidate.reset();
        state.candidateRounds = 0;
    }
    state.addressWasSilent = true;
}

UpgradeVerdict VerificationTable::verdictAtDeadline(const State& state) const {
    if (state.silent || !state.now) return UpgradeVerdict::NotBack;
    const bool isBefore = state.target.before && *state.now == *state.target.before;
    if (*state.now == state.target.expected)
        // Without a confirmed reboot only a device that was on that version already.
        return isBefore ? UpgradeVerdict::Upgraded : UpgradeVerdict::OtherVersion;
    if (isBefore) return UpgradeVerdict::Unchanged;
    return UpgradeVerdict::OtherVersion;
}

void VerificationTable::advance(std::int64_t nowMs) {
    if (m_judgeMs && nowMs >= *m_judgeMs) {
        m_judgeMs.reset();
        for (std::size_t i = 0; i < m_states.size(); ++i) judge(i, nowMs);
    }
    while (!m_deadlines.empty()) {
        const auto [deadlineMs, number] = m_deadlines.top();
        State& state = m_states[number];
        if (state.decided) {
            m_deadlines.pop();
            continue;
        }
        if (deadlineMs > nowMs) return;
        m_deadlines.pop();
        const bool confirming = !state.silent && state.now && state.rebooted &&
                                *state.now == state.target.expected &&
                                !(state.target.before && *state.target.before == *state.now);
        if (confirming && !state.extended) {
            // Back on the expected version just before its deadline: the next round, due
            // within a period, confirms it or not.
            state.extended = true;
            const std::int64_t period = m_options.periodMs;
            state.deadlineMs = nowMs + period + period / 2;
            m_deadlines.emplace(state.deadlineMs, number);
            continue;
        }
        decide(number, verdictAtDeadline(state), nowMs);
    }
}

void VerificationTable::stopAll(std::int64_t nowMs) {
    for (std::size_t i = 0; i < m_states.size(); ++i)
        if (!m_states[i].decided) decide(i, UpgradeVerdict::Stopped, nowMs);
}

void VerificationTable::decide(std::size_t number, UpgradeVerdict verdict, std::int64_t nowMs,
                               std::string detail) {
    State& state = m_states[number];
    state.decided = true;
    --m_pending;
    VerifyResult result;
    result.verdict = verdict;
    result.before = state.target.before;
    // A conflict has no one answer to show; its detail names both.
    if (!state.silent && verdict != UpgradeVerdict::Conflict) result.after = state.now;
    result.rebooted = state.rebooted;
    result.seconds = SecondsBetween(state.handOffMs, nowMs);
    result.detail = std::move(detail);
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
    if (m_judgeMs) next = next ? std::min(*next, *m_judgeMs) : *m_judgeMs;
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
