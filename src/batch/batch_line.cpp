#include "batch/batch_line.h"

#include "batch/batch_upgrade_job.h"

namespace {

constexpr std::size_t kStatusIndent = 17;

}  // namespace

BatchLineParts SplitBatchLine(const std::string& line) {
    for (const char* status : {kBatchSuccessful, kBatchConnectionFailed, kBatchSendingFailed,
                               kBatchUnidentified, kBatchUpgradingFailed, kBatchTimeout}) {
        const std::string word = status;
        if (line.size() >= word.size() &&
            line.compare(line.size() - word.size(), word.size(), word) == 0)
            return {line.substr(0, line.size() - word.size()), word.substr(kStatusIndent)};
    }
    return {line, ""};
}

bool IsSuccessfulBatchLine(const std::string& line) {
    return SplitBatchLine(line).status == std::string(kBatchSuccessful).substr(kStatusIndent);
}
