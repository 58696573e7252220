#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "app/message_box_service.h"
#include "app/paths.h"
#include "app/profile_file.h"

// The eight values of the batch job file (up.tmp), as a run uses them.
struct BatchJobSettings {
    std::uint32_t StartIP = 0;
    std::uint32_t EndIP = 0;
    std::int32_t GetVer = 0;
    std::int32_t PingPacket = 0;
    std::int32_t PingTimeOut = 0;
    std::int32_t IsUpGrade = 0;
    std::int32_t MaxDownLoadNum = 0;
    std::int32_t WaitTime = 0;
};

inline constexpr char kBatchJobFileName[] = "up.tmp";

inline std::string BatchJobFilePath() {
    return WorkingFile(kBatchJobFileName);
}

// What writing the job file gave: the run's UpgradeMode (kept in the job, not in the file).
struct BatchJobFileWrite {
    int UpgradeMode = 0;
    bool written = false;
};

// The pacing values a run may be given in place of the section's (a rollout's, which are
// not saved back).
struct BatchPacing {
    std::int32_t PingPacket = 0;
    std::int32_t MaxDownLoadNum = 0;
    std::int32_t WaitTime = 0;
};

// Writes up.tmp afresh from the "Batch Upgrade Setting" section (ten lines, CR LF), with
// pacing's values in place of the section's when given.
// When it cannot be created, shows "Create File up.tmp error." and writes nothing.
BatchJobFileWrite WriteBatchJobFile(MessageBoxService& messages, const ProfileFile& settings,
                                    const std::string& path,
                                    const std::optional<BatchPacing>& pacing = std::nullopt);

// Reads up.tmp back. Its diagnostic lines go to log; std::nullopt when the file does not
// open, an address does not parse or the end lies below the start.
std::optional<BatchJobSettings> ParseBatchJobFile(std::FILE* log, const std::string& path);

// The line the caller prints after a failed parse.
std::string BatchJobParseFailureText(const std::string& path);
