#include "datetime_text.h"

#include "cp1250.h"

#include <QDateTime>
#include <QLocale>

namespace celloblip {

namespace {

// Qt's long time format may carry the zone name ("t"); the regional long time
// of the desktop has none.
QString LongTimeFormat(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

} // namespace

std::string DateTimeToText(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    const QLocale locale = QLocale::system();
    QString text = locale.toString(QDate(p.year, p.month, p.day), QLocale::ShortFormat);
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
        text += QLatin1Char(' ');
        text += locale.toString(QTime(p.hour, p.minute, p.second, p.millisecond),
                                LongTimeFormat(locale));
    }
    return Utf16ToCp1250(text.toStdU16String());
}

TDateTime Now() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return EncodeDateTime(
        {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
}

} // namespace celloblip
