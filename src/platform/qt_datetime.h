#pragma once

#include "datetime.h"

#include <QDateTime>

#include <cstdint>
#include <optional>

// The day-count date-time at the Qt boundary. Both directions keep the
// calendar fields as they are (no time-zone conversion) and carry the zone
// of the QDateTime given or asked for.
namespace celloblip {

/// The calendar fields of `value` as a QDateTime of the given time zone kind;
/// nothing when the value is out of the calendar's range.
std::optional<QDateTime> ToQDateTime(TDateTime value, Qt::TimeSpec zone = Qt::LocalTime);

/// The calendar fields of `value` as a day count; nothing for an invalid value.
std::optional<TDateTime> FromQDateTime(const QDateTime& value);

/// Converts a UTC date-time to local time with the system's current time-zone
/// rules; the value comes back unchanged when it cannot be converted.
TDateTime UtcToLocal(TDateTime utc);

/// The current local date-time.
TDateTime NowLocal();

/// An RFC 3339 time ("2026-12-18T08:00:00Z", "...+01:00") as unix seconds;
/// nothing for any other text, also one without its offset or "Z": a time
/// without its offset is nobody's time.
std::optional<std::int64_t> Rfc3339Seconds(const QString& text);

} // namespace celloblip
