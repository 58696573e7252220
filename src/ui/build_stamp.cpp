#include "ui/build_stamp.h"

#include <sstream>

std::string FormatBuildStamp(const std::string& date, const std::string& time) {
    std::istringstream words(date);
    std::string month, day, year;
    words >> month >> day >> year;
    if (day.size() > 1 && day.front() == '0') day.erase(0, 1);
    return month + " " + day + " " + year + "-" + time;
}

std::string BuildStamp() {
    return FormatBuildStamp(__DATE__, __TIME__);
}
