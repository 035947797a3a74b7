// The body of a time script's answer, as bytes off the wire, read in the
// C locale and in two with other date formats (Polish: dd.MM.yyyy, US:
// M/d/yy with AM/PM). Findings besides sanitizer reports: a time that does
// not convert back to a calendar date and time, and a different reading of
// the same answer with a line break after it (scripts often end with one).
#include "qt_datetime.h"
#include "time_script.h"

#include <QByteArray>
#include <QLocale>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace celloblip;

namespace {

[[noreturn]] void Fail(const char* what, const QByteArray& body) {
    std::fprintf(stderr, "fuzz_time_script: %s [%s]\n", what, body.toHex().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QLocale kLocales[] = {QLocale::c(), QLocale(QLocale::Polish, QLocale::Poland),
                                       QLocale(QLocale::English, QLocale::UnitedStates)};
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QLocale& locale : kLocales) {
        const std::optional<TDateTime> time = ParseScriptAnswer(body, locale);
        if (time) {
            if (!std::isfinite(*time)) Fail("time is not a number", body);
            const std::optional<QDateTime> back = ToQDateTime(*time, Qt::UTC);
            if (!back || FromQDateTime(*back) != time) Fail("time does not convert back", body);
        }
        if (ParseScriptAnswer(body + "\r\n", locale) != time)
            Fail("a line break after the answer changes it", body);
    }
    return 0;
}
