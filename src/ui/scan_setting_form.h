#pragma once

#include <optional>
#include <string>
#include <vector>

#include "discovery/scan_settings.h"
#include "app/ip_entry_state.h"

// Which mode radio button is checked when the operator confirms.
enum class ScanModeChoice { None, Broadcast, Unicast };

// The Scan Setting dialog's confirmation rules, without a window.
class ScanSettingForm {
public:
    static constexpr const char* kRangeEmpty = "IP Range Cannot be Empty";
    static constexpr const char* kStartError = "Start IP is error.";
    static constexpr const char* kEndError = "End IP is error.";
    // The start's message carries a trailing blank, the end's does not.
    static constexpr const char* kStartLastNumber =
        "The last number of IP address needn't equal to 0 or 255. ";
    static constexpr const char* kEndLastNumber =
        "The last number of IP address needn't equal to 0 or 255.";
    static constexpr const char* kNoInterface = "Please select the local IP interface.";

    struct Input {
        ScanModeChoice choice = ScanModeChoice::None;
        IpEntryState start;
        IpEntryState end;
        // The combo box: how many entries it has and the text of the selected one
        // (std::nullopt when none is selected). Typed text plays no part.
        int interfaceEntries = 0;
        std::optional<std::string> selectedInterface;
    };

    struct Outcome {
        // The message to show and stay open with; std::nullopt when accepted.
        std::optional<std::string> refusal;
        // What the dialog holds afterwards; the settings to save when accepted.
        ScanSettings settings;
    };

    // current: the dialog's flags and texts so far (handed over and loaded).
    static Outcome confirm(const ScanSettings& current, const Input& input);
};
