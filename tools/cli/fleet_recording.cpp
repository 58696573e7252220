#include "fleet_recording.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <climits>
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
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

RunStart CliRunStart(RunKind kind) {
    RunStart run;
    run.kind = kind;
    run.start = StoreNow();
    if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_name)
        run.user = user->pw_name;
    else
        run.user = std::to_string(::geteuid());
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0) run.host = host;
    return run;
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
