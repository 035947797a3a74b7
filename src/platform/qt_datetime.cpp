/*
 * Carries date-times between the day count and QDateTime by taking them apart into calendar fields
 * and putting them together again. The two converters report a bad value as nothing; UtcToLocal
 * and NowLocal build on them and put a fallback value in its place.
 */
#include "qt_datetime.h"

#include "codec_errors.h"

#include <cmath>

namespace celloblip {

std::optional<QDateTime> ToQDateTime(TDateTime value, Qt::TimeSpec zone) {
    // NaN compares false with both bounds, so without the isfinite test it would pass on to
    // DecodeDateTime. The bounds themselves are refused too.
    if (!std::isfinite(value) || value <= -693594.0 || value >= 2958466.0) return std::nullopt;
    const DateTimeParts p = DecodeDateTime(value);
    const QDateTime result(QDate(p.year, p.month, p.day),
                           QTime(p.hour, p.minute, p.second, p.millisecond), zone);
    if (!result.isValid()) return std::nullopt;
    return result;
}

std::optional<TDateTime> FromQDateTime(const QDateTime& value) {
    if (!value.isValid()) return std::nullopt;
    const QDate d = value.date();
    const QTime t = value.time();
    try {
        return EncodeDateTime(
            {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
    } catch (const ConvertError&) {
        return std::nullopt;
    }
}

TDateTime UtcToLocal(TDateTime utc) {
    // Marking the fields as UTC is what makes toLocalTime shift them: 12:00 becomes 13:00 where
    // local time is an hour ahead.
    const auto asUtc = ToQDateTime(utc, Qt::UTC);
    if (!asUtc) return utc;
    return FromQDateTime(asUtc->toLocalTime()).value_or(utc);
}

TDateTime NowLocal() {
    return FromQDateTime(QDateTime::currentDateTime()).value_or(0.0);
}

std::optional<std::int64_t> Rfc3339Seconds(const QString& text) {
    const QString time = text.trimmed();
    // The offset is read from the text itself: Qt takes a time without one
    // as local time, which we must not.
    const auto isDigit = [&time](qsizetype at) { return time.at(at).isDigit(); };
    const qsizetype n = time.size();
    const bool zulu = n > 0 && (time.back() == u'Z' || time.back() == u'z');
    // Checks the last six characters for the shape "+01:00"; the length test comes first because
    // at() must not be given a negative index.
    const bool offset = n >= 6 && (time.at(n - 6) == u'+' || time.at(n - 6) == u'-') &&
                        isDigit(n - 5) && isDigit(n - 4) && time.at(n - 3) == u':' &&
                        isDigit(n - 2) && isDigit(n - 1);
    if (!zulu && !offset) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(time, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    // Counted from the epoch in UTC, so the offset is already applied: "1970-01-01T01:00:00+01:00"
    // gives 0.
    return parsed.toSecsSinceEpoch();
}

} // namespace celloblip
