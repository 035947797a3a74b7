/*
 * Converts between calendar fields, a day count held as a double, and Unix seconds. Encoding
 * checks the fields and throws before computing anything; decoding does no range check. Both
 * directions count whole days from 1970-01-01 and shift them by the same epoch constant.
 */
#include "datetime.h"

#include "codec_errors.h"

#include <cmath>
#include <string>

namespace celloblip {

namespace {

// 1899-12-30 is day 0; 1970-01-01 is day 25569.
constexpr double kUnixEpochDay = 25569.0;
constexpr int64_t kMsPerDay = 86400000;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last in
    // the year.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to get the floor.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives 1
// January and, with the month correction, 1600 + 369 + 1 = 1970.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

} // namespace

TDateTime EncodeDate(int year, int month, int day) {
    // The month is tested before DaysInMonth runs, as that indexes a 12-entry array with it.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        throw ConvertError("Invalid argument to date encode");
    return static_cast<double>(DaysFromCivil(year, month, day)) + kUnixEpochDay;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        throw ConvertError("Invalid argument to time encode");
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMsPerDay;
}

TDateTime EncodeDateTime(const DateTimeParts& p) {
    const TDateTime date = EncodeDate(p.year, p.month, p.day);
    const TDateTime time = EncodeTime(p.hour, p.minute, p.second, p.millisecond);
    // Before day 0 the fraction counts away from zero, as the day count does.
    return date < 0 ? date - time : date + time;
}

DateTimeParts DecodeDateTime(TDateTime value) {
    // Rounding the whole value first lets 23:59:59.9996 carry into the next day instead of
    // yielding 1000 milliseconds.
    int64_t ms = std::llround(std::fabs(value) * kMsPerDay);
    int64_t day = ms / kMsPerDay;
    int64_t msOfDay = ms % kMsPerDay;
    // Only the day takes the sign, matching EncodeDateTime: -1.25 is day -1 at 06:00, so
    // 1899-12-29 06:00.
    if (value < 0) day = -day;
    DateTimeParts p;
    CivilFromDays(day - static_cast<int64_t>(kUnixEpochDay), p.year, p.month, p.day);
    p.millisecond = static_cast<int>(msOfDay % 1000);
    p.second = static_cast<int>(msOfDay / 1000 % 60);
    p.minute = static_cast<int>(msOfDay / 60000 % 60);
    p.hour = static_cast<int>(msOfDay / 3600000);
    return p;
}

TDateTime UnixToDateTime(double unixSeconds) {
    return unixSeconds / 86400.0 + kUnixEpochDay;
}

double DateTimeToUnix(TDateTime value) {
    return (value - kUnixEpochDay) * 86400.0;
}

} // namespace celloblip
