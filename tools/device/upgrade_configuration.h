#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvdevice {

// What a device takes from the configuration received after "UPDVER": "key=value" lines
// (LF or CR LF), the section lines and unknown keys passed over. A key that is missing
// stays empty.
struct UpgradeConfiguration {
    std::string SwVer;
    std::string SeverIP;  // the device reads this spelling
    std::string UserName;
    std::string PassWord;
    std::string FileName;
};

UpgradeConfiguration ParseUpgradeConfiguration(std::string_view text);

}  // namespace kvdevice
