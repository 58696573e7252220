#include "ui/main_window/build_stamp.h"

#include <sstream>

std::string FormatBuildStamp(const std::string& date, const std::string& time) {
    std::istringstream words(date);
    std::string month, day, year;
    words >> month >> day >> year;
    if (day.size() > 1 && day.front() == '0') day.erase(0, 1);
    return month + " " + day + " " + year + "-" + time;
}

// A reproducible build (SOURCE_DATE_EPOCH, as the Debian package is built) is stamped with
// that time by the build; any other with the time it was compiled.
std::string BuildStamp() {
#ifdef KORVADESK_BUILD_DATE
    return FormatBuildStamp(KORVADESK_BUILD_DATE, KORVADESK_BUILD_TIME);
#else
    return FormatBuildStamp(__DATE__, __TIME__);
#endif
}
