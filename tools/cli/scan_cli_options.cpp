#include "scan_cli_options.h"

#include <cmath>

#include "discovery/local_interfaces.h"

namespace {

// A millisecond at least (the listening runs on a millisecond clock), a day at most.
constexpr double kMinScanSeconds = 0.001;
constexpr double kMaxScanSeconds = 86400;

}  // namespace

ScanStart ToScanStart(const ScanCliOptions& options) {
    ScanStart start;
    start.settings.broadcast = options.broadcast ? 1 : 0;
    start.settings.unicast = options.broadcast ? 0 : 1;
    if (!options.broadcast && options.unicast.size() == 2) {
        start.settings.StartIP = options.unicast[0];
        start.settings.EndIP = options.unicast[1];
    }
    start.settings.LOCALIP_INTERFACE = options.interface;
    if (options.broadcast && !options.interface.empty())
        start.localInterfaces.push_back(options.interface);
    else if (options.broadcast)
        ListLocalAddresses(start.localInterfaces);
    start.sweep = ToSweepOptions(options.sweep);
    return start;
}

CLI::Option* AddScanSecondsOption(CLI::App& command, double& seconds, const std::string& what) {
    return command
        .add_option("--seconds", seconds,
                    what +
                        ", in seconds, fractions allowed (e.g. 0.3; from 0.001 to 86400; "
                        "default 3)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // Range alone lets "nan" through: every comparison with it is false.
                double value = 0;
                if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) ||
                    value < kMinScanSeconds || value > kMaxScanSeconds)
                    return "Value " + text + " not a number of seconds in [0.001 - 86400]";
                return {};
            },
            "SECONDS in [0.001 - 86400]"))
        ->type_name("N");
}

std::chrono::milliseconds ScanWindow(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}
