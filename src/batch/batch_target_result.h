#pragma once

#include <string>

// The status words of a target's line, each after exactly 17 spaces.
inline constexpr char kBatchSuccessful[] = "                 Successful.";
inline constexpr char kBatchConnectionFailed[] = "                 Connection failed.";
inline constexpr char kBatchSendingFailed[] = "                 Sending failed.";
inline constexpr char kBatchUnidentified[] = "                 Unidentified.";
inline constexpr char kBatchUpgradingFailed[] = "                 Upgrading failed.";
inline constexpr char kBatchTimeout[] = "                 Timeout.";
// A target whose product type's password cannot be read here: nothing is sent to it.
inline constexpr char kBatchPasswordUnreadable[] = "                 Password unreadable.";

// What became of one target of a batch run.
enum class BatchOutcome {
    Successful,
    ConnectionFailed,
    SendingFailed,
    Unidentified,
    UpgradingFailed,
    Timeout,
    PasswordUnreadable,
};

// One target's result as data; line() is what the progress dialog and the log list.
struct BatchTargetResult {
    std::string address;
    BatchOutcome outcome = BatchOutcome::Timeout;

    // The address, 17 spaces and the status word: "10.0.0.1                 Successful.".
    std::string line() const;
    // The status word as the line shows it: "Successful.".
    std::string message() const;
    // Its stable code for machine-read output: "successful", "connection_failed", ...
    const char* status() const;
    bool successful() const { return outcome == BatchOutcome::Successful; }
};
