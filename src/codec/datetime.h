#pragma once

#include <cstdint>

// The engine's date-time: days since 30 December 1899 as a double, the time of
// day as the fraction; 0 is the zero date-time.
namespace celloblip {

using TDateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Throw ConvertError for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(const DateTimeParts& parts);

// Splits a date-time into calendar fields (rounded to the millisecond).
DateTimeParts DecodeDateTime(TDateTime value);

// Unix seconds (UTC or local, as given) to and from the day count.
TDateTime UnixToDateTime(double unixSeconds);
double DateTimeToUnix(TDateTime value);

} // namespace celloblip
