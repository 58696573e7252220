#include "scan_seconds_option.h"

#include <cmath>
#include <string>

CLI::Option* AddScanSecondsOption(CLI::App* command, double& seconds) {
    return command
        ->add_option("--seconds", seconds,
                     "How long to listen after the last request, in seconds, fractions "
                     "allowed (e.g. 0.3; from 0.001 to 86400; default 3)")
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
