#include "fleet_recording.h"

#include "inventory/run_origin.h"

#include <cstdio>
#include <cstdlib>

void AddNoRecordOption(CLI::App& command, bool& noRecord) {
    command.add_flag("--no-record", noRecord, "Record nothing in the fleet database");
}

const std::string& ChosenDatabase() {
    static const std::string chosen = [] {
        const char* file = std::getenv("KORVADESK_DATABASE");
        return std::string(file ? file : "");
    }();
    return chosen;
}

StoreTime StoreNow() {
    return StoreClockNow();
}

RunStart CliRunStart(RunKind kind) {
    return LocalRunStart(kind);
}

std::string ScanSettingsWords(const ScanStart& start, double seconds) {
    const ScanSettings& s = start.settings;
    std::string words = s.unicast == 1 ? "mode=unicast start=" + s.StartIP + " end=" + s.EndIP
                                       : std::string("mode=broadcast");
    if (!s.LOCALIP_INTERFACE.empty()) words += " interface=" + s.LOCALIP_INTERFACE;
    if (seconds > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", seconds);
        words += std::string(" seconds=") + text;
    }
    return words;
}
