/*
 * Maps a verdict to fixed text; the views point to string literals, so they stay valid for the
 * whole run of the program.
 */
#include "verify/upgrade_verdict.h"

std::string_view UpgradeVerdictName(UpgradeVerdict verdict) {
    switch (verdict) {
        case UpgradeVerdict::Upgraded:
            return "upgraded";
        case UpgradeVerdict::Unchanged:
            return "unchanged";
        case UpgradeVerdict::OtherVersion:
            return "other-version";
        case UpgradeVerdict::NotBack:
            return "not-back";
        case UpgradeVerdict::NotVerified:
            return "not-verified";
        case UpgradeVerdict::Conflict:
            return "conflict";
        // Shares the final return with values outside the enumerators.
        case UpgradeVerdict::Stopped:
            break;
    }
    return "stopped";
}
