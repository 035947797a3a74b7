#pragma once

#include <string>

// Setting the computer's clock on Windows: SetLocalTime wants the
// system-time privilege, which an administrator's token holds but has not
// enabled.
namespace celloblip::win32 {

struct LocalClockTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

/// Enables the privilege in the process's token, then sets the local clock.
/// Empty on success, else the system's reason: a token without the
/// privilege is refused before the clock is touched. A token that cannot be
/// opened leaves the decision to SetLocalTime.
std::string SetLocalClock(const LocalClockTime& time);

} // namespace celloblip::win32
