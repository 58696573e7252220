/*
 * Reads and writes the live refresh's two keys, bringing the seconds into range both ways.
 */
#include "watch/fleet_refresh_setting.h"

#include <algorithm>
#include <string>

#include "app/whole_number.h"

namespace {

int InRange(int seconds) {
    return std::clamp(seconds, kMinFleetRefreshSeconds, kMaxFleetRefreshSeconds);
}

}  // namespace

FleetRefreshSetting ReadFleetRefreshSetting(const ProfileFile& file) {
    FleetRefreshSetting setting;
    setting.on = file.readInt(kFleetWindowSection, kFleetRefreshKey, 0) == 1;
    const std::optional<long long> seconds =
        ParseWholeNumber(file.readString(kFleetWindowSection, kFleetRefreshSecondsKey, "", 32));
    // Clamped as long long first so that the cast to int cannot overflow: 5000000000 becomes 3601,
    // then 3600; -20 becomes -1, then 5.
    if (seconds)
        setting.seconds =
            InRange(int(std::clamp<long long>(*seconds, -1, kMaxFleetRefreshSeconds + 1)));
    return setting;
}

bool WriteFleetRefreshSetting(ProfileFile& file, const FleetRefreshSetting& setting) {
    const bool on = file.writeString(kFleetWindowSection, kFleetRefreshKey, setting.on ? "1" : "0");
    // Written even when the first key failed; the results are joined only afterwards.
    const bool every = file.writeString(kFleetWindowSection, kFleetRefreshSecondsKey,
                                        std::to_string(InRange(setting.seconds)));
    return on && every;
}
