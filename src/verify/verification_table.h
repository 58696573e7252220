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
inline constexpr std::uint32_t kDefaultVerifySettleSeconds = 30;

struct VerifyOptions {
    // Every target still without a verdict is asked once per period.
    std::uint32_t periodMs = kVerifyPeriodMs;
    // Counted from each target's hand-off.
    std::uint32_t deadlineMs = kDefaultVerifySeconds * 1000;
    // The scan mode is broadcast: while a target is silent at its address, each round is one
    // broadcast request, and a device that answers it from another address is followed there.
    bool broadcast = false;
    // A device seen rebooting that answers its old version again for this long is
    // "unchanged" without waiting for the deadline.
    std::uint32_t settleMs = kDefaultVerifySettleSeconds * 1000;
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
// Replies are taken per round (from one request to the next); a round's answer is judged
// a quarter period after its request, so that an answer that contradicts it within the
// round is seen first (later answers are judged as they come):
// - "conflict" as soon as one round holds two versions, or two addresses, for one MAC.
// - "upgraded" when the followed address answers the expected version in two rounds in a
//   row and the device has rebooted since the hand-off: a silent round, or an answer whose
//   up time is smaller than the time since the hand-off.
// - "other-version" when it answers neither version after a reboot.
// - "unchanged" when, after a reboot, it has answered its old version for the settle time.
// - Under broadcast mode a device is followed to another address only after its address
//   was silent for a whole round and the other address then answers alike, with an up
//   time that fits a reboot, in two rounds.
// Else the verdict comes at the deadline by what it answers then: "not-back" when silent,
// "upgraded" only when it was on the expected version already, "unchanged" on its old
// version, "other-version" otherwise. A target that has answered the expected version
// after a reboot at its deadline is given the one round that confirms it.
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
                 const std::string& version, std::optional<std::uint32_t> upTime = std::nullopt);

    // Judges the answers of the round a quarter period after its request, and gives the
    // verdicts of targets whose deadline has come.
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
    struct Heard {
        std::uint32_t source = 0;
        std::string version;
        std::optional<std::uint32_t> upTime;
        std::int64_t atMs = 0;
    };
    struct State {
        VerifyTarget target;
        std::uint32_t address = 0;  // where it is followed; 0: nowhere (no usable address)
        std::int64_t handOffMs = 0;
        std::int64_t deadlineMs = 0;
        bool extended = false;  // the deadline was moved on once for a confirming round
        // The round under way: asked in it, its first answer, whether that was judged.
        bool asked = false;
        std::optional<Heard> heard;
        bool judged = false;
        // Over the rounds.
        bool silent = false;  // the last round brought nothing from its address
        bool rebooted = false;
        std::optional<std::string> now;
        int expectedRounds = 0;  // rounds in a row that ended on the expected version
        std::optional<std::int64_t> settleFromMs;
        std::optional<std::uint32_t> lastUpTime;
        // Broadcast mode: a round ended without a word from its address, and another
        // address that answered alike in the rounds since.
        bool addressWasSilent = false;
        std::optional<Heard> candidate;
        int candidateRounds = 0;
        bool decided = false;
    };

    void answered(std::size_t number, const Heard& heard);
    // Takes the followed address's answer into the state (version, up time, settling).
    void take(std::size_t number, const Heard& heard);
    void judge(std::size_t number, std::int64_t nowMs);
    void closeRound(std::size_t number);
    bool fitsReboot(const State& state, const Heard& heard) const;
    void decide(std::size_t number, UpgradeVerdict verdict, std::int64_t nowMs,
                std::string detail = {});
    void observe(std::size_t number);
    UpgradeVerdict verdictAtDeadline(const State& state) const;

    VerifyOptions m_options;
    std::vector<State> m_states;
    std::size_t m_pending = 0;
    std::optional<std::int64_t> m_nextRoundMs;
    // When the round under way is judged; none once it has been.
    std::optional<std::int64_t> m_judgeMs;
    std::unordered_map<std::string, std::vector<std::size_t>> m_byMac;
    // Targets without a MAC, by the address they are asked at.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> m_byAddressWithoutMac;
    using Deadline = std::pair<std::int64_t, std::size_t>;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> m_deadlines;
    std::vector<Decided> m_decided;
    std::vector<Observed> m_observed;
};
