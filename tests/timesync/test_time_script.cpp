/*
 * Tests time scripts in three steps: which entries count as scripts, how the text of an answer
 * becomes a time, and the whole query over HTTP. The parsing tests pass a fixed locale, so the
 * machine's own settings play no part. The query tests fetch from a loopback server that gives one
 * prepared reply, hangs or closes, and they check both the request it saw and the value that came
 * back.
 */
#include "loopback_http_server.h"
#include "time_script.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace celloblip {
namespace {

using test::LoopbackHttpServer;

TDateTime At(int y, int mo, int d, int h, int mi, int s) {
    return EncodeDateTime({y, mo, d, h, mi, s, 0});
}

// ---- which entries are scripts ---------------------------------------------

TEST(TimeScriptEntry, SuffixInAnyCaseMakesAScript) {
    // What counts is ".php" with its dot, in any letter case, and text may follow it:
    // "Time.Php?x=1" is a script, while "php.example.com" is not.
    const struct {
        const char* entry;
        bool script;
    } cases[] = {
        {"http://example.com/time.php", true},
        {"HTTP://EXAMPLE.COM/TIME.PHP", true},
        {"example.com/Time.Php?x=1", true},
        {"php.example.com", false}, // no dot before "php"
        {"tempus1.gum.gov.pl", false},
        {"127.0.0.1:123", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(IsTimeScriptEntry(c.entry), c.script);
    }
}

// ---- reading the answer ----------------------------------------------------

TEST(ScriptTime, ReadsTheTextAfterTheMarker) {
    // The row with 17.05.2008 is in this locale's own format; the ISO rows do not follow it.
    // Everything after the first marker, blanks trimmed, has to be the time. In FirstMarkerCounts
    // the rest still begins with a second marker, so nothing is read. Missing seconds count as 0.
    const QLocale polish(QLocale::Polish, QLocale::Poland);
    const struct {
        const char* name;
        const char* body;
        std::optional<TDateTime> expected;
    } cases[] = {
        {"ScriptForm", "sync_time: 2008-05-17 14:03:00", At(2008, 5, 17, 14, 3, 0)},
        {"TextAfterTheTime", "<html>ok\nsync_time:2008-05-17 14:03:00\n</html>", std::nullopt},
        {"TextBeforeOnly", "server 7 says sync_time:2008-05-17 14:03:00 \r\n",
         At(2008, 5, 17, 14, 3, 0)},
        {"FirstMarkerCounts", "sync_time: sync_time: 2008-05-17 14:03:00", std::nullopt},
        {"NoSeconds", "sync_time: 2030-01-02 03:04", At(2030, 1, 2, 3, 4, 0)},
        {"LocaleShortFormats", "sync_time: 17.05.2008 14:03:00", At(2008, 5, 17, 14, 3, 0)},
        {"NoMarker", "2008-05-17 14:03:00", std::nullopt},
        {"NothingAfterMarker", "sync_time:   ", std::nullopt},
        {"Garbage", "sync_time: yesterday at noon", std::nullopt},
        {"ImpossibleDate", "sync_time: 2008-02-30 14:03:00", std::nullopt},
        {"Empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ParseScriptTime(QString::fromUtf8(c.body), polish);
        // Ends the test on a mismatch, so that the dereference below always has a value.
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (c.expected) {
            // 1e-9 of a day is about 0.09 ms: room for rounding, but not for a wrong second.
            EXPECT_NEAR(*result, *c.expected, 1e-9);
        }
    }
}

TEST(ScriptTime, TwoDigitYearsOfALocaleAreThisCentury) {
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    // "24" has to become 2024 and not 1924, the century Qt takes for two digits by default. 12:30
    // PM is half past noon, so the hour stays 12.
    const auto result = ParseScriptTime(QStringLiteral("sync_time: 1/15/24 12:30:45 PM"), american);
    ASSERT_TRUE(result.has_value());
    EXPECT_NEAR(*result, At(2024, 1, 15, 12, 30, 45), 1e-9);
}

// ---- over HTTP --------------------------------------------------------------

struct QueryCase {
    const char* name;
    LoopbackHttpServer::Reply reply;
    // Whether a time is expected. The rows that answer all carry the same one, 2008-05-17
    // 14:03:00.
    bool answers;
};

void PrintTo(const QueryCase& c, std::ostream* os) {
    *os << c.name;
}

class TimeScriptQuery : public testing::TestWithParam<QueryCase> {};

TEST_P(TimeScriptQuery, ReadsTheAnswerWhateverTheStatus) {
    LoopbackHttpServer server(GetParam().reply);
    const auto result = QueryTimeScript(server.Url("/time.php"), 1500);
    // Makes sure that a request is there before front() is used below. It also shows that the
    // failing rows did reach the server.
    ASSERT_TRUE(server.WaitForRequests(1, 1000));
    EXPECT_EQ(server.Requests().front().method, "GET");
    EXPECT_EQ(server.Requests().front().target, "/time.php");
    ASSERT_EQ(result.has_value(), GetParam().answers);
    if (GetParam().answers) {
        EXPECT_NEAR(*result, At(2008, 5, 17, 14, 3, 0), 1e-9);
    }
}

LoopbackHttpServer::Reply Answer(int status, const char* body) {
    return LoopbackHttpServer::Reply::Text(body, status);
}

// The status code plays no part: the 404 whose body has a marker and a time gives a result, while
// the 200 without a marker gives none.
INSTANTIATE_TEST_SUITE_P(
    Answers, TimeScriptQuery,
    testing::Values(QueryCase{"Good", Answer(200, "sync_time: 2008-05-17 14:03:00\n"), true},
                    QueryCase{"NoMarker", Answer(200, "2008-05-17 14:03:00"), false},
                    QueryCase{"GarbageDate", Answer(200, "sync_time: 17/17/17 99:99"), false},
                    QueryCase{"ErrorPage", Answer(500, "<h1>Internal Server Error</h1>"), false},
                    QueryCase{"ErrorStatusWithTime", Answer(404, "sync_time: 2008-05-17 14:03:00"),
                              true},
                    QueryCase{"ClosedWithoutAnswer", LoopbackHttpServer::Reply::Close(), false}),
    [](const testing::TestParamInfo<QueryCase>& caseInfo) { return caseInfo.param.name; });

TEST(TimeScriptQuery, ScriptThatNeverAnswersEndsAtTheTimeOut) {
    LoopbackHttpServer server(LoopbackHttpServer::Reply::Hang());
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(QueryTimeScript(server.Url("/time.php"), 300).has_value());
    // Timers may fire a little early on a loaded machine; the point is that
    // the query waited for its limit and no longer.
    EXPECT_GE(clock.elapsed(), 250);
    // Far above the limit of 300 ms, so a slow machine does not fail the test, yet a query that
    // ignored its limit would.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(TimeScriptQuery, CancelEndsTheWait) {
    LoopbackHttpServer server(LoopbackHttpServer::Reply::Hang());
    QElapsedTimer clock;
    clock.start();
    // The server never answers and the limit is 60 s, so only the callback can end the query
    // within the 5 s checked below.
    EXPECT_FALSE(QueryTimeScript(server.Url("/time.php"), 60000, [] { return true; }));
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(TimeScriptQuery, OnlyWebAddressesAreFetched) {
    for (const char* url :
         {"file:///etc/time.php", "ftp://127.0.0.1/time.php", "http:///time.php"}) {
        // The suffix is right in all three. What sets them apart from a web address is the scheme,
        // and in the third the empty host.
        SCOPED_TRACE(url);
        EXPECT_FALSE(QueryTimeScript(url, 500).has_value());
    }
}

TEST(TimeScriptQuery, AddressWithoutSchemeIsHttp) {
    LoopbackHttpServer server(Answer(200, "sync_time: 2008-05-17 14:03:00"));
    // The entry has host, port and path only, the way a user might type it into the list.
    const auto result =
        QueryTimeScript("127.0.0.1:" + std::to_string(server.Port()) + "/t.php", 1500);
    EXPECT_TRUE(result.has_value());
}

} // namespace
} // namespace celloblip
