#pragma once

#include <cstdint>

#include "app/profile_file.h"
#include "upgrade/ping_count.h"

// The "Batch Upgrade Setting" section of setup.ini and its keys, as stored.
inline constexpr char kBatchSection[] = "Batch Upgrade Setting";
inline constexpr char kBatchUpgradeModeKey[] = "UpgradeMode";
inline constexpr char kBatchStartIpKey[] = "Start IP";
inline constexpr char kBatchEndIpKey[] = "End IP";
inline constexpr char kBatchPingCountKey[] = "Ping Count";
inline constexpr char kBatchGetVersionKey[] = "Get Version";
inline constexpr char kBatchPingTimeOutKey[] = "Ping TimeOut";
inline constexpr char kBatchIsUpgradeKey[] = "IsUpgrade";
inline constexpr char kBatchMaxDownloadNumKey[] = "MaxDownloadNum";
inline constexpr char kBatchWaitTimeKey[] = "WaitTime";

inline constexpr char kBatchDefaultAddress[] = "192.168.1.1";
inline constexpr std::int16_t kBatchDefaultPingCount = 3;
inline constexpr std::int16_t kBatchDefaultPingTimeOut = 3;
inline constexpr std::int16_t kBatchDefaultMaxDownloadNum = 5;
inline constexpr std::int16_t kBatchDefaultWaitTime = 30;

// The ranges the Batch Upgrade Setting dialog accepts. A hand-edited setup.ini may hold
// anything; where a value drives a probe, a loop or a wait it is held to these.
inline constexpr int kBatchMinPingCount = kMinPingCount;
inline constexpr int kBatchMaxPingCount = kMaxPingCount;
inline constexpr int kBatchMinPingTimeOut = 1;
inline constexpr int kBatchMaxPingTimeOut = 5;
inline constexpr int kBatchMinMaxDownloadNum = 1;
inline constexpr int kBatchMaxMaxDownloadNum = 10;
inline constexpr int kBatchMinWaitTime = 10;
inline constexpr int kBatchMaxWaitTime = 120;

// The batch values the main window keeps: the range as host numbers and four 16-bit values.
struct BatchSettings {
    std::uint32_t startIp = 0xFFFFFFFFu;
    std::uint32_t endIp = 0xFFFFFFFFu;
    std::int16_t pingCount = 0;
    std::int16_t pingTimeOut = 0;
    std::int16_t maxDownloadNum = 0;
    std::int16_t waitTime = 0;
};

// The main window's loader: reads the section, or, when it has no "Ping Count", writes
// the nine defaults in their order and returns the default values.
BatchSettings LoadBatchSettings(ProfileFile file);
