#pragma once

#include <cstdio>
#include <string>

// Hands a device its upgrade configuration. The real one runs an UpgradeClient in update
// mode (ClientUpgradeDelivery); tests of the single-device and batch upgrade give a fake.
class UpgradeDelivery {
public:
    virtual ~UpgradeDelivery() = default;

    // Sends "UPDVER" and the file at configPath to deviceIp, writing the commentary and the
    // evaluation lines to log. Returns the result code (kUpgradeDelivered, ...).
    virtual int deliver(const std::string& configPath, const std::string& deviceIp,
                        std::FILE* log) = 0;
};
