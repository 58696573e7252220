/*
 * Drives a verification table by clock and transport until its targets have verdicts or a stop is
 * signalled. Other threads leave targets in a mutex-guarded inbox; the table is local to run() and
 * needs no lock. Each turn takes in targets, lets the table judge, sends a due round, reports,
 * then waits for replies. Until close() is called, run() goes on even with nothing pending.
 */
#include "verify/upgrade_verifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

bool Readable(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The zero timeout checks without waiting; a hang-up counts as readable too.
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace

UpgradeVerifier::UpgradeVerifier(std::shared_ptr<VerifyTransport> transport,
                                 std::shared_ptr<Clock> clock, VerifyOptions options)
    : m_transport(std::move(transport)),
      m_clock(std::move(clock)),
      m_options(options),
      m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

std::size_t UpgradeVerifier::add(VerifyTarget target) {
    std::size_t number = 0;
    {
        std::lock_guard lock(m_mutex);
        m_inbox.push_back(std::move(target));
        // Counted under the same lock as the push, so numbers follow inbox order, as the table's
        // own numbering from 0 does.
        number = m_added++;
    }
    const std::uint64_t one = 1;
    if (m_wake) [[maybe_unused]]
        auto written = ::write(m_wake.get(), &one, sizeof one);
    return number;
}

void UpgradeVerifier::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    const std::uint64_t one = 1;
    if (m_wake) [[maybe_unused]]
        auto written = ::write(m_wake.get(), &one, sizeof one);
}

bool UpgradeVerifier::takeAdded(VerificationTable& table, std::int64_t nowMs,
                                std::uint32_t nowTick) {
    std::vector<VerifyTarget> added;
    bool closed = false;
    {
        std::lock_guard lock(m_mutex);
        added.swap(m_inbox);
        // Read together with the inbox: once this is true, targets added before close() have been
        // taken in too.
        closed = m_closed;
    }
    std::uint64_t count = 0;
    if (m_wake) [[maybe_unused]]
        auto read = ::read(m_wake.get(), &count, sizeof count);
    for (VerifyTarget& target : added) {
        // Ticks wrap: the distance back to the hand-off, never into the future.
        const auto sinceHandOff = std::int32_t(nowTick - target.handOffTick);
        // With nowTick 5 and handOffTick 0xFFFFFFFB the distance is 10 ms; a hand-off tick ahead
        // of now counts as now.
        const std::int64_t handOffMs = nowMs - std::max<std::int32_t>(sinceHandOff, 0);
        table.add(std::move(target), handOffMs, nowMs);
    }
    return closed;
}

void UpgradeVerifier::report(VerificationTable& table, VerificationSink& sink) {
    for (const auto& [number, observation] : table.takeObserved())
        sink.observed(number, observation);
    for (const auto& [number, result] : table.takeDecided()) {
        ++m_decided;
        sink.decided(number, result);
    }
}

void UpgradeVerifier::run(VerificationSink& sink, int stopFd) {
    VerificationTable table(m_options);
    std::uint32_t lastTick = m_clock->tickMs();
    std::int64_t nowMs = 0;
    const auto now = [&] {
        const std::uint32_t tick = m_clock->tickMs();
        // The unsigned difference survives a tick wrap: from 0xFFFFFFFF to 4 adds 5 ms.
        nowMs += std::uint32_t(tick - lastTick);
        lastTick = tick;
        return nowMs;
    };
    const int wakeFds[] = {m_wake.get(), stopFd};
    std::vector<VerifyReply> replies;
    bool sending = false;
    for (;;) {
        const std::int64_t t = now();
        // Comes before the stop check, so targets just added also get their "stopped" verdict.
        const bool closed = takeAdded(table, t, lastTick);
        if (Readable(stopFd)) {
            table.stopAll(t);
            report(table, sink);
            return;
        }
        table.advance(t);
        if (const auto round = table.roundDue(t)) {
            for (const std::uint32_t address : round->unicast) m_transport->ask(address);
            if (round->broadcast) m_transport->askBroadcast();
            // While requests are still queued, the round's end is reported only after a later
            // receive() has drained them.
            sending = m_transport->unsent() != 0;
            if (!sending) table.roundSent(t);
        }
        report(table, sink);
        if (closed && table.pending() == 0) return;

        std::int64_t wait = m_options.periodMs;
        // An overdue time gives 0, and a distant one is capped at one period.
        if (const auto due = table.nextDueMs()) wait = std::clamp<std::int64_t>(*due - t, 0, wait);
        replies.clear();
        m_transport->receive(std::uint32_t(wait), wakeFds, replies);
        const std::int64_t at = now();
        if (sending && m_transport->unsent() == 0) {
            table.roundSent(at);
            sending = false;
        }
        for (const VerifyReply& reply : replies)
            table.onReply(at, reply.source, reply.mac, reply.version, reply.upTime);
    }
}
