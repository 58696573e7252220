#include "batch/batch_settings.h"

#include <string>

#include "app/address.h"
#include "app/profile_file_lock.h"

namespace {

constexpr int kMissingPingCount = -2;
constexpr int kMissingNumber = -1;
constexpr std::size_t kAddressRoom = 32;

}  // namespace

BatchSettings LoadBatchSettings(ProfileFile file) {
    // The check for "Ping Count" and the defaults written after it are one step: two
    // windows started together write the defaults once, and never read half of them.
    ProfileFileLock lock(file);
    BatchSettings values;
    const int pingCount = file.readInt(kBatchSection, kBatchPingCountKey, kMissingPingCount);
    if (pingCount == kMissingPingCount) {
        values.startIp = AddressToNumber(kBatchDefaultAddress);
        values.endIp = AddressToNumber(kBatchDefaultAddress);
        values.pingCount = kBatchDefaultPingCount;
        values.pingTimeOut = kBatchDefaultPingTimeOut;
        values.maxDownloadNum = kBatchDefaultMaxDownloadNum;
        values.waitTime = kBatchDefaultWaitTime;

        file.writeString(kBatchSection, kBatchUpgradeModeKey, "0");
        file.writeString(kBatchSection, kBatchStartIpKey, kBatchDefaultAddress);
        file.writeString(kBatchSection, kBatchEndIpKey, kBatchDefaultAddress);
        file.writeString(kBatchSection, kBatchPingCountKey, std::to_string(kBatchDefaultPingCount));
        file.writeString(kBatchSection, kBatchGetVersionKey, "0");
        file.writeString(kBatchSection, kBatchPingTimeOutKey,
                         std::to_string(kBatchDefaultPingTimeOut));
        file.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
        file.writeString(kBatchSection, kBatchMaxDownloadNumKey,
                         std::to_string(kBatchDefaultMaxDownloadNum));
        file.writeString(kBatchSection, kBatchWaitTimeKey, std::to_string(kBatchDefaultWaitTime));
        return values;
    }
    values.startIp =
        AddressToNumber(file.readString(kBatchSection, kBatchStartIpKey, "", kAddressRoom));
    values.endIp =
        AddressToNumber(file.readString(kBatchSection, kBatchEndIpKey, "", kAddressRoom));
    values.pingCount = static_cast<std::int16_t>(pingCount);
    values.pingTimeOut = static_cast<std::int16_t>(
        file.readInt(kBatchSection, kBatchPingTimeOutKey, kMissingNumber));
    values.maxDownloadNum = static_cast<std::int16_t>(
        file.readInt(kBatchSection, kBatchMaxDownloadNumKey, kMissingNumber));
    values.waitTime =
        static_cast<std::int16_t>(file.readInt(kBatchSection, kBatchWaitTimeKey, kMissingNumber));
    return values;
}
