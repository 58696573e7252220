#include "verify/verdict_record.h"

#include <optional>
#include <string>

#include "inventory/run_origin.h"
#include "verify/verified_reply.h"

void AddVerdict(RunTarget& target, const VerifyResult& result) {
    target.verdict = std::string(UpgradeVerdictName(result.verdict));
    if (result.before) target.versionBefore = *result.before;
    if (result.after) target.versionAfter = *result.after;
    target.seconds = result.seconds;
}

void RecordVerifiedVersion(FleetRecorder& recorder, const DeviceInfo& device,
                           const VerifyResult& result) {
    if (!recorder.recording()) return;
    std::optional<DeviceInfo> seen = VerifiedReply(device, result);
    if (!seen) return;
    Sighting sighting;
    sighting.time = StoreClockNow();
    sighting.replies.push_back(*seen);
    // One device answered: nothing is said of the others.
    sighting.markSilentOffline = false;
    recorder.sighting(std::move(sighting));
}
