#pragma once

#include "datetime.h"

#include <string>

namespace celloblip {

/// A date-time as the regional settings write it: short date, one blank, long
/// time; the time is left out at exactly midnight. Code page 1250.
std::string DateTimeToText(TDateTime value);
/// The current local date and time.
TDateTime Now();

} // namespace celloblip
