/*
 * Checks how call log lines are classified, filtered and exported. Device and topics are read from
 * a line's text alone, the filter is then tried on one of the lines classified here, and the
 * export is compared byte for byte, with and without a filter.
 */
#include "call_log_view.h"
#include "cp1250.h"

#include <gtest/gtest.h>

namespace celloblip {
namespace {

// Test literals are UTF-8 but log entries hold CP1250, so input passes through here; expected CSV
// stays unconverted because the export is UTF-8.
std::string Cp(std::string_view utf8) {
    return Utf8ToCp1250(utf8);
}

// Lines as the gateway writes them: the device they name and their topics.
TEST(CallLogView, ReadsDeviceAndTopicsFromTheLinesOwnWords) {
    // Device 0 means none is named. Topics are bits, so an unsent SMS carries two; "Cello12" must
    // not be read as device 1.
    const struct {
        const char* line;
        int device;
        unsigned topics;
    } rows[] = {
        {"18.12.2026 06:30:00  Dzwoni: 601234567 ---> pod nr: 600100200", 0, kLogCalls},
        {"18.12.2026 06:30:00  SMS od: 601234567 ---> Zażółć (Cello2)", 2, kLogReceivedSms},
        {"18.12.2026 06:30:00  SMS niewysłany: 601234567 ---> część 1/2 (Cello3)", 3,
         kLogSentSms | kLogProblems},
        {"18.12.2026 06:30:00  Cello1: nie ma portu /dev/ttyUSB0", 1, kLogProblems},
        {"18.12.2026 06:30:00  Cello1: stan ograniczony - SIM wymaga PIN", 1, kLogProblems},
        {"18.12.2026 06:30:00  Cello12 is no device; Cello3 is", 3, 0},
        {"18.12.2026 06:30:00  Lista SMS: skrypt listy znów odpowiada", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(LogDeviceOf(Cp(row.line)), row.device);
        EXPECT_EQ(LogTopicsOf(Cp(row.line)), row.topics);
    }
    // This line has device 3 and topics sent SMS plus problems. A zero filter field restricts
    // nothing, and one shared topic is enough; a wrong device or no shared topic hides it.
    const std::string refused = Cp(rows[2].line);
    EXPECT_TRUE(LogLineShown({}, refused));
    EXPECT_TRUE(LogLineShown({3, kLogProblems}, refused));
    EXPECT_TRUE(LogLineShown({0, kLogSentSms}, refused));
    EXPECT_FALSE(LogLineShown({2, 0}, refused));
    EXPECT_FALSE(LogLineShown({0, kLogCalls}, refused));
}

// One row per shown line, the time apart, quotes doubled, UTF-8.
TEST(CallLogView, CsvHoldsTheShownLines) {
    const std::deque<CallLogEntry> entries = {
        {Cp("18.12.2026 06:30:00  SMS od: 601 ---> \"Cześć\", mówi (Cello2)")},
        {Cp("18.12.2026 06:30:01  Dzwoni: 602 ---> pod nr: 600")},
        {Cp("no time at all")},
    };
    // An entry without a leading time keeps its whole text, with the other columns empty.
    EXPECT_EQ(CallLogCsv(entries, {}),
              "czas,urządzenie,rodzaj,tekst\r\n"
              "\"18.12.2026 06:30:00\",\"Cello2\",\"odebrany SMS\","
              "\"SMS od: 601 ---> \"\"Cześć\"\", mówi (Cello2)\"\r\n"
              "\"18.12.2026 06:30:01\",\"\",\"połączenie\",\"Dzwoni: 602 ---> pod nr: 600\"\r\n"
              "\"\",\"\",\"\",\"no time at all\"\r\n");
    // The header stays while the filter drops the SMS and the topicless line.
    EXPECT_EQ(CallLogCsv(entries, {0, kLogCalls}),
              "czas,urządzenie,rodzaj,tekst\r\n"
              "\"18.12.2026 06:30:01\",\"\",\"połączenie\",\"Dzwoni: 602 ---> pod nr: 600\"\r\n");
}

} // namespace
} // namespace celloblip
