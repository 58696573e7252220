/*
 * Fills in the records that describe a run: when, where and by whom it was started, the settings
 * of its product type, and a target for a device that merely answered.
 */
#include "inventory/run_origin.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <vector>

#include "upgrade/product_type_table.h"

StoreTime StoreClockNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

RunStart LocalRunStart(RunKind kind) {
    RunStart run;
    run.kind = kind;
    run.start = StoreClockNow();
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r also returns 0 when the user has no entry, leaving found null; the run then
    // carries the number, such as "1000". The name lies in buffer, so it is copied into run.user.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name)
        run.user = found->pw_name;
    else
        run.user = std::to_string(::geteuid());
    // The zeroed array and the size less one keep the name terminated even if gethostname cuts it
    // short.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0) run.host = host;
    return run;
}

RunTarget AnsweredTarget(const DeviceInfo& device) {
    RunTarget target;
    target.address = FieldText(device.ip_address);
    target.key = FieldText(device.mac_address);
    target.line = target.address + " " + FieldText(device.model);
    target.status = "answered";
    target.versionBefore = FieldText(device.sw_version);
    // Answering changes nothing on the device, so both versions are the same.
    target.versionAfter = target.versionBefore;
    return target;
}

void DescribeProductType(RunStart& run, const ProfileFile& settings,
                         const std::string& productType) {
    run.productType = productType;
    if (productType.empty()) return;
    const ProfileSection section = settings.readSection(productType);
    // An unconfigured type keeps its name in the run, but the version and FTP fields stay as they
    // were.
    if (section.readString("P_Type", kUnconfiguredProductType, kUpgradeConfigRoom) ==
        kUnconfiguredProductType)
        return;
    run.swVersion = section.readString("SwVer", "", kUpgradeConfigRoom);
    run.ftpServer = section.readString("ServerIP", "", kUpgradeConfigRoom);
    run.ftpFile = section.readString("FileName", "", kUpgradeConfigRoom);
}
