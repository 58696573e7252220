#include "batch_line.h"

#include <cstring>

#include "batch/batch_upgrade_job.h"

namespace {

// The status words of the lines, each with its code.
struct StatusWord {
    const char* line;  // the line's end: 17 spaces and the word
    const char* code;
};

constexpr StatusWord kStatusWords[] = {
    {kBatchSuccessful, "successful"},
    {kBatchConnectionFailed, "connection_failed"},
    {kBatchSendingFailed, "sending_failed"},
    {kBatchUnidentified, "unidentified"},
    {kBatchUpgradingFailed, "upgrading_failed"},
    {kBatchTimeout, "timeout"},
    {kBatchPasswordUnreadable, "password_unreadable"},
};

constexpr std::size_t kStatusIndent = 17;

}  // namespace

// The line ends in one of the status words (an address from a discovery reply may itself
// hold spaces).
BatchLine BatchLine::Parse(const std::string& line) {
    for (const StatusWord& word : kStatusWords) {
        const std::size_t length = std::strlen(word.line);
        if (line.size() >= length && line.compare(line.size() - length, length, word.line) == 0)
            return {line.substr(0, line.size() - length), word.line + kStatusIndent, word.code};
    }
    return {line, "", ""};
}

bool BatchLine::successful() const {
    return status == kStatusWords[0].code;
}

nlohmann::ordered_json BatchLine::json() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["address"] = address;
    object["status"] = status;
    object["message"] = message;
    return object;
}
