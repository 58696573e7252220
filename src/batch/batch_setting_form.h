#pragma once

#include <optional>
#include <string>

#include "app/address.h"
#include "app/profile_file.h"
#include "batch/batch_settings.h"

// The Batch Upgrade Setting dialog's rules without a window, shared with korvadesk-cli:
// what the dialog shows when it opens, the checks of Confirm in their order with their
// messages, and the save of the section.
class BatchSettingForm {
public:
    static constexpr const char* kPingCountEmpty = "Ping Count can not be empty.";
    static constexpr const char* kPingCountChar = "Including char not being in the range [1-5]";
    static constexpr const char* kMaxDownloadEmpty = "Max download Number can not be empty.";
    static constexpr const char* kDigitChar = "Including char not being in the range [0-9]";
    static constexpr const char* kIntervalEmpty = "Download Interval can not be empty.";
    static constexpr const char* kTimeoutEmpty = "Timeout threshold can not be empty.";
    static constexpr const char* kTimeoutChar = "Including char not being in the range [1-5]";
    static constexpr const char* kPingCountRange = "Ping Count is out of range [1-5].";
    static constexpr const char* kMaxDownloadRange = "Max download Number is out of range [1-10]";
    static constexpr const char* kIntervalRange = "Download Interval is out of range [10-120].";
    static constexpr const char* kTimeoutRange = "Timeout threshold is out of range [1-5].";
    static constexpr const char* kAddressEmpty = "IP address can not be empty.";

    // 0 "Scan Result", 1 "Specified IP Range", as the section stores it.
    static constexpr int kScanResult = 0;
    static constexpr int kSpecifiedRange = 1;

    // What the dialog holds: the radio choice, the two address controls' numbers and the
    // texts of the four edits as typed.
    struct Input {
        int choice = kScanResult;
        Octets start{};
        Octets end{};
        std::string pingCount;
        std::string timeout;
        std::string maxDownloadNum;
        std::string downloadInterval;
    };

    struct Outcome {
        // The message of a failed check: the dialog shows it and stays open, nothing saved.
        std::optional<std::string> refusal;
        // Set when the checks passed but the range was not saved: the message is shown, the
        // dialog still ends confirmed, the section keeps its previous values.
        std::optional<std::string> notSaved;
        // What the main window takes over when the dialog ends confirmed.
        BatchSettings values;
        bool written = false;
    };

    // The section read as the dialog opens it (its defaults where keys are missing), the
    // numbers written back into the edits in decimal.
    static Input load(const ProfileFile& file);

    // The character and range checks of Confirm, stopping at the first failure.
    static std::optional<std::string> check(const Input& input);

    // Confirm: the checks, then the save. The file is written only when the checks pass
    // and the range is neither empty nor reversed.
    static Outcome confirm(const Input& input, ProfileFile& file);
};
