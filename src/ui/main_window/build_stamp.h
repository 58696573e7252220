#pragma once

#include <string>

// The build date and time as the About box shows them, "Dec 16 2015-17:21:26",
// from the compiler's __DATE__ ("Dec 16 2015", days below 10 padded with a blank)
// and __TIME__ ("17:21:26"). The padding blank is dropped: "Dec 6 2015".
std::string FormatBuildStamp(const std::string& date, const std::string& time);

// This build's stamp.
std::string BuildStamp();
