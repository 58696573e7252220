#include "verify/verdict_record.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "inventory/run_origin.h"

void AddVerdict(RunTarget& target, const VerifyResult& result) {
    target.verdict = std::string(UpgradeVerdictName(result.verdict));
    if (result.before) target.versionBefore = *result.before;
    if (result.after) target.versionAfter = *result.after;
    target.seconds = result.seconds;
}

void RecordVerifiedVersion(FleetRecorder& recorder, const DeviceInfo& device,
                           const VerifyResult& result) {
    // A conflict cannot tell who answered; the other verdicts with an answer saw the device.
    const bool answered = result.verdict == UpgradeVerdict::Upgraded ||
                          result.verdict == UpgradeVerdict::Unchanged ||
                          result.verdict == UpgradeVerdict::OtherVersion;
    if (!recorder.recording() || !answered || !result.after) return;
    Sighting sighting;
    sighting.time = StoreClockNow();
    DeviceInfo seen = device;
    std::memset(seen.sw_version, 0, sizeof seen.sw_version);
    std::memcpy(seen.sw_version, result.after->data(),
                std::min(result.after->size(), sizeof seen.sw_version - 1));
    sighting.replies.push_back(seen);
    // One device answered: nothing is said of the others.
    sighting.markSilentOffline = false;
    recorder.sighting(std::move(sighting));
}
