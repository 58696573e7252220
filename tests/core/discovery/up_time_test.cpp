#include "discovery/up_time.h"

#include <gtest/gtest.h>

namespace {

struct UpTimeCase {
    const char* name;
    const char* seconds;
    const char* shown;
};

void PrintTo(const UpTimeCase& c, std::ostream* out) {
    *out << '"' << c.seconds << '"';
}

class UpTimeTest : public ::testing::TestWithParam<UpTimeCase> {};

TEST_P(UpTimeTest, Formats) {
    EXPECT_EQ(FormatUpTime(GetParam().seconds), GetParam().shown)
        << "up time " << GetParam().seconds;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpTimeTest,
    ::testing::Values(
        UpTimeCase{"Zero", "0", "00:00:00"}, UpTimeCase{"Empty", "", "00:00:00"},
        UpTimeCase{"NotANumber", "uptime", "00:00:00"}, UpTimeCase{"Seconds59", "59", "00:00:59"},
        UpTimeCase{"OneMinute", "60", "00:01:00"}, UpTimeCase{"LastOfHour", "3599", "00:59:59"},
        UpTimeCase{"OneHour", "3600", "01:00:00"},
        UpTimeCase{"HourMinutesSeconds", "3725", "01:02:05"},
        UpTimeCase{"LastOfDay", "86399", "23:59:59"}, UpTimeCase{"OneDay", "86400", "1d 00:00:00"},
        UpTimeCase{"DayAndTime", "90061", "1d 01:01:01"},
        UpTimeCase{"LastOfWeek", "604799", "6d 23:59:59"},
        UpTimeCase{"OneWeek", "604800", "01w 0d 00:00:00"},
        UpTimeCase{"WeekDayAndTime", "694861", "01w 1d 01:01:01"},
        UpTimeCase{"TenWeeksTwoDays", "6220800", "10w 2d 00:00:00"},
        // Leading digits only, after blanks and a sign.
        UpTimeCase{"BlanksSignAndSuffix", "  +3725s", "01:02:05"},
        UpTimeCase{"Fraction", "61.9", "00:01:01"},
        // Negative values keep the sign in every part, as printf writes them.
        UpTimeCase{"MinusMinuteAndSecond", "-61", "00:-1:-1"},
        UpTimeCase{"MinusDayAndTime", "-90061", "-1d -1:-1:-1"},
        UpTimeCase{"MinusOneSecond", "-1", "00:00:-1"},
        UpTimeCase{"MinusWeek", "-604800", "-1w 0d 00:00:00"},
        UpTimeCase{"MinusWeekDayAndTime", "-694861", "-1w -1d -1:-1:-1"},
        // Beyond 32 bits: clamped, never undefined.
        UpTimeCase{"Int32Max", "2147483647", "3550w 5d 03:14:07"},
        UpTimeCase{"ClampedHigh", "99999999999999999999", "3550w 5d 03:14:07"},
        UpTimeCase{"ClampedLow", "-99999999999999999999", "-3550w -5d -3:-14:-8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
