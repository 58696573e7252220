#pragma once

#include <string>

// A device's up time (signed decimal seconds, as its reply gives it) as the detail
// table shows it: "01:02:05", "1d 01:01:01" or "01w 1d 01:01:01". Text without
// leading digits counts as 0; values beyond 32 bits are clamped.
std::string FormatUpTime(const std::string& seconds);
