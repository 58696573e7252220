#include "batch/batch_target_result.h"

namespace {

constexpr std::size_t kStatusIndent = 17;

// The line's end (17 spaces and the word) and the stable code of each outcome.
struct OutcomeText {
    const char* lineEnd;
    const char* code;
};

OutcomeText TextOf(BatchOutcome outcome) {
    switch (outcome) {
        case BatchOutcome::Successful:
            return {kBatchSuccessful, "successful"};
        case BatchOutcome::ConnectionFailed:
            return {kBatchConnectionFailed, "connection_failed"};
        case BatchOutcome::SendingFailed:
            return {kBatchSendingFailed, "sending_failed"};
        case BatchOutcome::Unidentified:
            return {kBatchUnidentified, "unidentified"};
        case BatchOutcome::UpgradingFailed:
            return {kBatchUpgradingFailed, "upgrading_failed"};
        case BatchOutcome::PasswordUnreadable:
            return {kBatchPasswordUnreadable, "password_unreadable"};
        case BatchOutcome::Timeout:
            break;
    }
    return {kBatchTimeout, "timeout"};
}

}  // namespace

std::string BatchTargetResult::line() const {
    return address + TextOf(outcome).lineEnd;
}

std::string BatchTargetResult::message() const {
    return TextOf(outcome).lineEnd + kStatusIndent;
}

const char* BatchTargetResult::status() const {
    return TextOf(outcome).code;
}
