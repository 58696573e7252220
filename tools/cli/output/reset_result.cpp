#include "output/reset_result.h"

#include <nlohmann/json.hpp>

#include "output/cli_output.h"
#include "reset/reset_handshake.h"

const char* ResetStatusOf(ResetOutcome outcome) {
    switch (outcome) {
        case ResetOutcome::Completed:
            return "completed";
        case ResetOutcome::Failed:
            return "failed";
        case ResetOutcome::TimedOut:
            return "timed_out";
        case ResetOutcome::Cancelled:
            return "cancelled";
        case ResetOutcome::Running:
            break;
    }
    return "running";
}

void PrintResetResult(const ResetHandshake& handshake) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    result["address"] = handshake.deviceAddress();
    result["status"] = ResetStatusOf(handshake.outcome());
    // The last text the wait dialog showed; none when it never showed one.
    result["message"] = handshake.message().empty() ? nlohmann::ordered_json(nullptr)
                                                    : nlohmann::ordered_json(handshake.message());
    WriteStandardOutput(JsonDocument(result));
}
