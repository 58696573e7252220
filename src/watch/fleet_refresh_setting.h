#pragma once

#include <chrono>

#include "app/profile_file.h"

// The Fleet window's live refresh: section "Fleet Window" of the settings file, a section of
// its own so that no dialog that rewrites its section whole takes it along.
inline constexpr char kFleetWindowSection[] = "Fleet Window";
inline constexpr char kFleetRefreshKey[] = "Refresh";                // 1: on
inline constexpr char kFleetRefreshSecondsKey[] = "RefreshSeconds";  // N of "every N s"

inline constexpr int kMinFleetRefreshSeconds = 5;
inline constexpr int kMaxFleetRefreshSeconds = 3600;
inline constexpr int kDefaultFleetRefreshSeconds = 30;

struct FleetRefreshSetting {
    bool on = false;
    int seconds = kDefaultFleetRefreshSeconds;

    std::chrono::milliseconds every() const { return std::chrono::seconds(seconds); }
};

// Off unless the key reads 1; seconds outside 5 to 3,600 are brought to the nearer end, a
// missing or unreadable value is the default.
FleetRefreshSetting ReadFleetRefreshSetting(const ProfileFile& file);
// Writes both keys (seconds brought into range); false when the file cannot be written.
bool WriteFleetRefreshSetting(ProfileFile& file, const FleetRefreshSetting& setting);
