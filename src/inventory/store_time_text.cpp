#include "inventory/store_time_text.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

bool Digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

std::string FormatStoreTime(StoreTime time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm parts{};
    if (!::gmtime_r(&t, &parts)) return std::to_string(time);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<StoreTime> ParseStoreTime(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
        !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    long long offset = 0;
    if (text.size() > 10) {
        if ((text[10] != 'T' && text[10] != ' ') || text.size() < 20 || text[13] != ':' ||
            text[16] != ':' || !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) ||
            !Digits(text, 17, 2, second))
            return std::nullopt;
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
        const std::string zone = text.substr(19);
        if (zone == "Z") {
            offset = 0;
        } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
            int h = 0, m = 0;
            if (!Digits(zone, 1, 2, h) || !Digits(zone, 4, 2, m) || h > 23 || m > 59)
                return std::nullopt;
            offset = (zone[0] == '+' ? 1 : -1) * (h * 3600LL + m * 60LL);
        } else {
            return std::nullopt;
        }
    }
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second -
           offset;
}

std::optional<StoreTime> ParseSinceTime(const std::string& text, StoreTime now) {
    if (text.size() >= 2 && text.size() <= 10) {
        const char unit = text.back();
        long long scale = unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60
                          : unit == 's' ? 1 : 0;
        int count = 0;
        if (scale != 0 && Digits(text, 0, text.size() - 1, count)) return now - count * scale;
    }
    return ParseStoreTime(text);
}
