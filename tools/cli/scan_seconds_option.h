#pragma once

#include <CLI/CLI.hpp>
#include <chrono>

// --seconds of the commands that discover (scan, batch): how long to listen after the last
// request, fractions allowed, from a millisecond (the listening runs on a millisecond clock)
// to a day.
inline constexpr double kDefaultScanSeconds = 3;
inline constexpr double kMinScanSeconds = 0.001;
inline constexpr double kMaxScanSeconds = 86400;

CLI::Option* AddScanSecondsOption(CLI::App* command, double& seconds);

// The listening window of that many seconds, to the millisecond.
std::chrono::milliseconds ScanWindow(double seconds);
