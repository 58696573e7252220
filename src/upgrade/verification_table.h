#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "verify/upgrade_verdict.h"
#include "verify/verify_target.h"

inline constexpr std::uint32_t kVerifyPeriodMs = 2000;
inline constexpr std::uint32_t kDefaultVerifySeconds = 300;

struct VerifyOptions {
    // Every target still without a verdict is asked once per period.
    std::uint32_t periodMs = kVerifyPeriodMs;
    // Counted from each target's hand-off.
    std::uint32_t deadlineMs = kDefaultVerifySeconds * 1000;
    // The scan mode is broadcast: while a target is silent at its address, each round is one
    // broadcast request, and a device that answers it from another address is followed there.
    bool broadcast = false;
};

// What verification sees of a target now, for a live view.
struct VerifyObservation {
    std::string address;             // where it answers (a device that moved: the new address)
    std::optional<std::string> now;  // the version it answers with; none while silent
    bool rebooted = false;
};

// The state of every target of one verification, moved on by the replies it gets and by
// time alone: no sockets and no clock of its own (times are the caller's milliseconds).
// Targets are matched by MAC address (by address where the MAC is unknown).
//
// A verdict comes at the first decisive moment: "upgraded" when a target answers with its
// product type's SwVer (when that was already its version, only after a silence, the
// reboot), "other-version" when it answers with neither version after a silence. Else it
// comes at the deadline: by the version it answers with then, "not-back" when it is silent.
// A silence is a request that got no answer within the period.
class VerificationTable {
public:
    explicit VerificationTable(VerifyOptions options);

    // Adds a target handed off at handOffMs (no later than nowMs) and returns its number
    // (0, 1, ... in the order of adding). A target whose hand-off failed gets "not-verified"
    // at once. A deadline that has (nearly) passed leaves the target a round and a quarter
    // period to answer.
    std::size_t add(VerifyTarget target, std::int64_t handOffMs, std::int64_t nowMs);

    struct Round {
        std::vector<std::uint32_t> unicast;  // host numbers to ask
        bool broadcast = false;
    };
    // The requests due at nowMs, once per period (the first as soon as there is a target):
    // one to each target without a verdict, or one broadcast request for all of them.
    std::optional<Round> roundDue(std::int64_t nowMs);
    // The round's last request went out at nowMs: the next one follows a whole period
    // later, so that no device is asked twice within a period however long a round takes.
    void roundSent(std::int64_t nowMs);

    // A reply from port 14901 of source (host number), decoded.
    void onReply(std::int64_t nowMs, std::uint32_t source, const std::string& mac,
                 const std::string& version);

    // The verdicts of targets whose deadline has come.
    void advance(std::int64_t nowMs);
    // Every target without a verdict gets "stopped".
    void stopAll(std::int64_t nowMs);

    // When the next round or deadline is due; std::nullopt when no target waits.
    std::optional<std::int64_t> nextDueMs() const;
    std::size_t pending() const { return m_pending; }
    std::size_t size() const { return m_states.size(); }
    const VerifyTarget& target(std::size_t number) const { return m_states[number].target; }

    struct Decided {
        std::size_t target;
        VerifyResult result;
    };
    struct Observed {
        std::size_t target;
        VerifyObservation observation;
    };
    // What happened since the last call, in order.
    std::vector<Decided> takeDecided();
    std::vector<Observed> takeObserved();

private:
    struct State {
        VerifyTarget target;
        std::uint32_t address = 0;  // where it is asked; 0: nowhere (no usable address)
        std::int64_t handOffMs = 0;
        std::int64_t deadlineMs = 0;
        bool asked = false;
        bool answeredSinceAsked = false;
        bool silent = false;
        bool rebooted = false;
        std::optional<std::string> now;
        bool decided = false;
    };

    void answered(std::size_t number, std::int64_t nowMs, std::uint32_t source,
                  const std::string& version);
    void decide(std::size_t number, UpgradeVerdict verdict, std::int64_t nowMs);
    void observe(std::size_t number);
    UpgradeVerdict verdictAtDeadline(const State& state) const;

    VerifyOptions m_options;
    std::vector<State> m_states;
    std::size_t m_pending = 0;
    std::optional<std::int64_t> m_nextRoundMs;
    std::unordered_map<std::string, std::vector<std::size_t>> m_byMac;
    // Targets without a MAC, by the address they are asked at.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> m_byAddressWithoutMac;
    using Deadline = std::pair<std::int64_t, std::size_t>;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> m_deadlines;
    std::vector<Decided> m_decided;
    std::vector<Observed> m_observed;
};
