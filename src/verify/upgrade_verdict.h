#pragma once

#include <optional>
#include <string>
#include <string_view>

// What verification concluded about one device after its hand-off.
enum class UpgradeVerdict {
    Upgraded,      // answers with its product type's SwVer
    Unchanged,     // at the deadline it answers with the version it had before
    OtherVersion,  // answers with neither
    NotBack,       // silent at the deadline
    NotVerified,   // its hand-off failed: nothing to verify
    Stopped,       // verification was stopped before a verdict
    // Within one round its MAC answered with two versions, or from two addresses: who
    // answered cannot be told, so it is never taken as upgraded.
    Conflict,
};

// "upgraded", "unchanged", "other-version", "not-back", "not-verified", "stopped",
// "conflict".
std::string_view UpgradeVerdictName(UpgradeVerdict verdict);

// One device's verdict with what led to it.
struct VerifyResult {
    UpgradeVerdict verdict = UpgradeVerdict::NotVerified;
    // The version the device reported before the hand-off; none when it was not discovered.
    std::optional<std::string> before;
    // The version it answers with at the verdict; none when it does not answer.
    std::optional<std::string> after;
    // A request of verification went unanswered after the hand-off (the reboot).
    bool rebooted = false;
    // From the hand-off to the verdict.
    double seconds = 0;
    // "conflict": the two observations of the round, e.g. "00-1A-2B-01-00-05 answered 1.0.0
    // from 10.1.0.5 and 2.0.0 from 10.1.0.5 in one round"; empty for the other verdicts.
    std::string detail;
};
