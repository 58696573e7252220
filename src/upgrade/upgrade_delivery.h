#pragma once

#include <cstdio>
#include <string>
#include <utility>

// Hands a device its upgrade configuration. The real one runs an UpgradeClient in update
// mode (ClientUpgradeDelivery); tests of the single-device and batch upgrade give a fake.
class UpgradeDelivery {
public:
    virtual ~UpgradeDelivery() = default;

    // Sends "UPDVER" and the file at configPath to deviceIp, writing the commentary and the
    // evaluation lines to log. Returns the result code (kUpgradeDelivered, ...).
    virtual int deliver(const std::string& configPath, const std::string& deviceIp,
                        std::FILE* log) = 0;

    // Asks the result of the last deliver() once more, as the batch run does; the real one
    // writes its evaluation lines to log again. code is what that deliver() returned.
    virtual int resultAgain(int code, std::FILE* log) {
        (void)log;
        return code;
    }

    // Why the caller could not write the file of the next deliver() ("No space left on
    // device"): the report that the file is missing then says so instead of guessing.
    void setUnwrittenReason(std::string why) { m_unwrittenReason = std::move(why); }

protected:
    std::string takeUnwrittenReason() { return std::exchange(m_unwrittenReason, {}); }

private:
    std::string m_unwrittenReason;
};
