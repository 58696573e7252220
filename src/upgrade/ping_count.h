#pragma once

// How many echo requests the probe before an upgrade may send, for one device or a batch:
// the range the Batch Upgrade Setting dialog accepts. A hand-edited setup.ini may hold
// anything; a probe is held to this.
inline constexpr int kMinPingCount = 1;
inline constexpr int kMaxPingCount = 5;
