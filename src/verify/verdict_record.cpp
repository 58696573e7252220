#include "verify/verdict_record.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "inventory/run_origin.h"

namespace {

template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

std::optional<DeviceInfo> VerifiedReply(const DeviceInfo& discovered, const VerifyResult& result,
                                        const std::string& address) {
    // A conflict cannot tell who answered; the other verdicts with an answer saw the device.
    const bool answered = result.verdict == UpgradeVerdict::Upgraded ||
                          result.verdict == UpgradeVerdict::Unchanged ||
                          result.verdict == UpgradeVerdict::OtherVersion;
    if (!answered || !result.after) return std::nullopt;
    DeviceInfo seen = discovered;
    Put(seen.sw_version, *result.after);
    if (!address.empty()) Put(seen.ip_address, address);
    // The up time is the one from before the hand-off: taken as now it would read as a
    // reboot at the next sighting.
    std::memset(seen.up_time, 0, sizeof seen.up_time);
    return seen;
}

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
