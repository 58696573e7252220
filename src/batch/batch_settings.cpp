#include "batch/batch_settings.h"

#include <string>

#include "app/address.h"
#include "app/profile_edit.h"

namespace {

constexpr int kMissingPingCount = -2;
constexpr int kMissingNumber = -1;
constexpr std::size_t kAddressRoom = 32;

BatchSettings DefaultBatchSettings() {
    BatchSettings values;
    values.startIp = AddressToNumber(kBatchDefaultAddress);
    values.endIp = AddressToNumber(kBatchDefaultAddress);
    values.pingCount = kBatchDefaultPingCount;
    values.pingTimeOut = kBatchDefaultPingTimeOut;
    values.maxDownloadNum = kBatchDefaultMaxDownloadNum;
    values.waitTime = kBatchDefaultWaitTime;
    return values;
}

// The nine defaults in their order (inside the caller's edit: one save).
void WriteBatchDefaults(ProfileFile& file) {
    file.writeString(kBatchSection, kBatchUpgradeModeKey, "0");
    file.writeString(kBatchSection, kBatchStartIpKey, kBatchDefaultAddress);
    file.writeString(kBatchSection, kBatchEndIpKey, kBatchDefaultAddress);
    file.writeString(kBatchSection, kBatchPingCountKey, std::to_string(kBatchDefaultPingCount));
    file.writeString(kBatchSection, kBatchGetVersionKey, "0");
    file.writeString(kBatchSection, kBatchPingTimeOutKey, std::to_string(kBatchDefaultPingTimeOut));
    file.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
    file.writeString(kBatchSection, kBatchMaxDownloadNumKey,
                     std::to_string(kBatchDefaultMaxDownloadNum));
    file.writeString(kBatchSection, kBatchWaitTimeKey, std::to_string(kBatchDefaultWaitTime));
}

}  // namespace

BatchSettings LoadBatchSettings(ProfileFile file) {
    // One read of the section; a reader takes no lock.
    ProfileSection section = file.readSection(kBatchSection);
    if (section.readInt(kBatchPingCountKey, kMissingPingCount) == kMissingPingCount) {
        // Looked at again inside the edit, which keeps other writers out: two windows
        // started together write the defaults once, and never over the other's save.
        ProfileEdit edit(file);
        section = file.readSection(kBatchSection);
        if (section.readInt(kBatchPingCountKey, kMissingPingCount) == kMissingPingCount) {
            WriteBatchDefaults(file);
            edit.commit();
            return DefaultBatchSettings();
        }
    }
    BatchSettings values;
    values.startIp = AddressToNumber(section.readString(kBatchStartIpKey, "", kAddressRoom));
    values.endIp = AddressToNumber(section.readString(kBatchEndIpKey, "", kAddressRoom));
    values.pingCount =
        static_cast<std::int16_t>(section.readInt(kBatchPingCountKey, kMissingPingCount));
    values.pingTimeOut =
        static_cast<std::int16_t>(section.readInt(kBatchPingTimeOutKey, kMissingNumber));
    values.maxDownloadNum =
        static_cast<std::int16_t>(section.readInt(kBatchMaxDownloadNumKey, kMissingNumber));
    values.waitTime = static_cast<std::int16_t>(section.readInt(kBatchWaitTimeKey, kMissingNumber));
    return values;
}
