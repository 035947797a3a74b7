/*
 * Runs TOxTimeSync through whole cycles, with its delays cut to fractions of a second and loopback
 * servers giving the answers. Make() builds a component and connects its two events to the
 * fixture's results_, errors_ and events_. A test then sets the entries, calls SetActive(true) and
 * lets WaitUntil run until the expected event has come. Many checks depend on how the answer delay
 * compares with the error delay, so those numbers have to be changed together.
 */
#include "chrony_server.h"
#include "loopback_http_server.h"
#include "ox_time_sync.h"
#include "qt_datetime.h"
#include "wait_until.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace celloblip {
namespace {

using test::LoopbackHttpServer;
using test::WaitUntil;

// One second as a part of a day, the unit of TDateTime.
constexpr double kSecond = 1.0 / 86400.0;

TDateTime At(int y, int mo, int d, int h, int mi, int s) {
    return EncodeDateTime({y, mo, d, h, mi, s, 0});
}

// delayMs holds the answer back, which lets a test decide which of several queries finishes first.
LoopbackHttpServer::Reply TimeAnswer(const char* stamp, int delayMs = 0) {
    return LoopbackHttpServer::Reply::Text(std::string("sync_time: ") + stamp, 200, delayMs);
}

// A component with short intervals whose events are counted.
class TimeSyncFixture : public testing::Test {
protected:
    void Make(const TimeSyncTimings& timings) {
        // A second call in the same test replaces the component but leaves the recorded events, so
        // counts go on from where they were.
        sync_ = std::make_unique<TOxTimeSync>(nullptr, timings);
        sync_->OnSync = [this](QObject* sender, TDateTime stamp) {
            EXPECT_EQ(sender, sync_.get());
            results_.push_back(stamp);
            // One letter per event keeps the order between the two kinds: "ES" is an error
            // followed by a result.
            events_ += 'S';
        };
        sync_->OnSyncError = [this](QObject* sender) {
            EXPECT_EQ(sender, sync_.get());
            ++errors_;
            events_ += 'E';
        };
    }
    // Scripts only, so no test asks a server outside this machine.
    void UseScripts(const std::vector<std::string>& urls) {
        sync_->SetSyncSNTP(false);
        sync_->SetPHPsyncList(urls);
    }
    // Lets a test wait until the queries of a cycle are over, the losing ones too, before it
    // counts what came of them.
    bool AllThreadsEnded(int timeoutMs = 5000) {
        return WaitUntil([this] { return sync_->RunningThreadCount() == 0; }, timeoutMs);
    }

    // The error delay of 400 ms is longer than the 150 and 200 ms by which some answers are held
    // back, so these still arrive in time. It is shorter than the HTTP limit of 3000 ms. The
    // minute keeps its full length, so no second cycle starts while a test is looking at the
    // first.
    static constexpr TimeSyncTimings kFast{.startDelayMs = 10,
                                           .errorDelayMs = 400,
                                           .minuteMs = 60000,
                                           .sntpTimeoutMs = 300,
                                           .httpTimeoutMs = 3000};
    std::unique_ptr<TOxTimeSync> sync_;
    std::vector<TDateTime> results_;
    int errors_ = 0;
    std::string events_;
};

TEST_F(TimeSyncFixture, StartsInactiveWithTheDefaults) {
    Make({});
    EXPECT_FALSE(sync_->Active());
    EXPECT_EQ(sync_->SyncInterval(), 30);
    EXPECT_TRUE(sync_->PHPsyncList().empty());
    EXPECT_FALSE(sync_->SetLocalTime());
    EXPECT_TRUE(sync_->SyncPHP());
    EXPECT_TRUE(sync_->SyncSNTP());
    EXPECT_FALSE(sync_->GetDefault());
    // Before the first sync this reads as the present local time, not as zero.
    EXPECT_NEAR(sync_->LastSyncTime(), NowLocal(), 5 * kSecond);
    const auto& servers = sync_->TimeServerList();
    ASSERT_EQ(servers.size(), 7u);
    // Seven entries but six different ones: the first server is listed again at the end.
    EXPECT_EQ(servers.front(), servers.back());
    EXPECT_EQ(std::set<std::string>(servers.begin(), servers.end()).size(), 6u);
    const TimeSyncTimings defaults;
    EXPECT_EQ(defaults.startDelayMs, 100);
    EXPECT_EQ(defaults.errorDelayMs, 20000);
    EXPECT_EQ(defaults.sntpTimeoutMs, 5000);
}

TEST_F(TimeSyncFixture, PropertyRules) {
    Make({});
    // Values below 1 are raised to 1. The upper end, 35791 minutes, is 2147460000 ms; one minute
    // more would no longer fit a signed 32-bit integer.
    for (const auto& [given, read] :
         {std::pair{0, 1}, {-3, 1}, {1, 1}, {45, 45}, {100000, 35791}}) {
        SCOPED_TRACE(given);
        sync_->SetSyncInterval(given);
        EXPECT_EQ(sync_->SyncInterval(), read);
    }
    const std::string first = TOxTimeSync::DefaultTimeServerList().front();
    // An empty list and one with nothing but blanks both turn into the first default server alone.
    for (const auto& blank :
         {std::vector<std::string>{}, std::vector<std::string>{"  ", "\t", ""}}) {
        sync_->SetTimeServerList(blank);
        EXPECT_EQ(sync_->TimeServerList(), std::vector<std::string>{first});
    }
    const std::vector<std::string> own{"ntp.lan", " ", "10.0.0.1:1234"};
    // A blank among real entries is kept, so the list reads back just as it was given.
    sync_->SetTimeServerList(own);
    EXPECT_EQ(sync_->TimeServerList(), own);
    // Works as a command and not as a setting: it loads the default list and reads back as false.
    sync_->SetGetDefault(true);
    EXPECT_EQ(sync_->TimeServerList(), TOxTimeSync::DefaultTimeServerList());
    EXPECT_FALSE(sync_->GetDefault());
}

TEST_F(TimeSyncFixture, FirstResultOfACycleWins) {
    LoopbackHttpServer server;
    server.SetHandler([](const LoopbackHttpServer::Request& request) {
        return request.target == "/fast.php" ? TimeAnswer("2011-01-01 10:00:00")
                                             : TimeAnswer("2022-02-02 20:00:00", 200);
    });
    Make(kFast);
    UseScripts({server.Url("/slow.php"), server.Url("/fast.php")});
    sync_->SetActive(true);
    // Both queries must be under way, or the single result below would say nothing about the
    // slower one.
    ASSERT_TRUE(server.WaitForRequests(2, 5000));
    ASSERT_TRUE(WaitUntil([this] { return !results_.empty(); }, 5000));
    // The slow answer has arrived too by now, so a size of 1 shows that it was discarded.
    ASSERT_TRUE(AllThreadsEnded());
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_NEAR(results_.front(), At(2011, 1, 1, 10, 0, 0), 1e-9);
    EXPECT_NEAR(sync_->LastSyncTime(), At(2011, 1, 1, 10, 0, 0), 1e-9);
    // The cycle had its result: no error follows.
    EXPECT_FALSE(WaitUntil([this] { return errors_ > 0; }, kFast.errorDelayMs + 200));
}

TEST_F(TimeSyncFixture, OneErrorPerFailedCycle) {
    // The text has no marker, so the request succeeds and yet no cycle gets a time.
    LoopbackHttpServer server(LoopbackHttpServer::Reply::Text("maintenance"));
    TimeSyncTimings timings = kFast;
    timings.minuteMs = 300;
    timings.errorDelayMs = 100;
    Make(timings);
    // The blank entry causes no request. The number of requests therefore equals the number of
    // cycles, which the count below relies on.
    UseScripts({server.Url("/time.php"), "  "});
    sync_->SetSyncInterval(0); // one "minute"
    sync_->SetActive(true);
    ASSERT_TRUE(WaitUntil([this] { return errors_ >= 3; }, 5000));
    sync_->SetActive(false);
    // No query is left after this, so the number of requests read next is final.
    ASSERT_TRUE(AllThreadsEnded());
    // Every cycle begun fails once, the last one too: the error timer of a
    // cycle already begun still runs.
    const int cycles = static_cast<int>(server.Requests().size());
    EXPECT_TRUE(WaitUntil([&] { return errors_ == cycles; }, 3000));
    // Waits longer than one error delay to catch a surplus error.
    EXPECT_FALSE(WaitUntil([&] { return errors_ > cycles; }, timings.errorDelayMs + 100));
    EXPECT_TRUE(results_.empty());
}

TEST_F(TimeSyncFixture, LateResultIsStillAccepted) {
    // The answer comes after 400 ms and the error after 100 ms, so the cycle has already been
    // reported as failed when its time arrives.
    LoopbackHttpServer server(TimeAnswer("2015-06-07 08:09:10", 400));
    TimeSyncTimings timings = kFast;
    timings.errorDelayMs = 100;
    Make(timings);
    UseScripts({server.Url("/time.php")});
    sync_->SetActive(true);
    ASSERT_TRUE(WaitUntil([this] { return !results_.empty(); }, 5000));
    EXPECT_EQ(events_, "ES");
    EXPECT_NEAR(results_.front(), At(2015, 6, 7, 8, 9, 10), 1e-9);
}

TEST_F(TimeSyncFixture, ClockThatCannotBeSetLeavesTheCycleWithoutResult) {
    LoopbackHttpServer server;
    server.SetHandler([](const LoopbackHttpServer::Request& request) {
        // /a.php answers at once and /b.php 150 ms later, both before the error delay of 400 ms
        // ends.
        return TimeAnswer("2019-09-09 09:09:09", request.target == "/a.php" ? 0 : 150);
    });
    Make(kFast);
    UseScripts({server.Url("/a.php"), server.Url("/b.php")});
    int tries = 0;
    sync_->SetSetLocalTime(true);
    // Refuses every time and gives a reason, which must then be readable through LastClockError().
    sync_->SetClockSetter([&tries](TDateTime, QString* reason) {
        ++tries;
        *reason = QStringLiteral("Operation not permitted");
        return false;
    });
    sync_->SetActive(true);
    // A time that could not be set does not count as the cycle's result, so the error timer still
    // reports a failure.
    ASSERT_TRUE(WaitUntil([this] { return errors_ == 1; }, 5000));
    ASSERT_TRUE(AllThreadsEnded());
    EXPECT_EQ(tries, 2); // the second answer tried again
    EXPECT_TRUE(results_.empty());
    EXPECT_EQ(sync_->LastClockError(), QStringLiteral("Operation not permitted"));
}

TEST_F(TimeSyncFixture, AcceptedResultSetsTheClock) {
    LoopbackHttpServer server(TimeAnswer("2019-09-09 09:09:09"));
    Make(kFast);
    UseScripts({server.Url("/a.php")});
    std::vector<TDateTime> set;
    sync_->SetSetLocalTime(true);
    sync_->SetClockSetter([&set](TDateTime local, QString*) {
        set.push_back(local);
        return true;
    });
    sync_->SetActive(true);
    ASSERT_TRUE(WaitUntil([this] { return !results_.empty(); }, 5000));
    // One accepted result means one call of the setter, with the local time that the script gave.
    ASSERT_EQ(set.size(), 1u);
    EXPECT_NEAR(set.front(), At(2019, 9, 9, 9, 9, 9), 1e-9);
}

TEST_F(TimeSyncFixture, TheEntryDecidesTheKindOfQuery) {
    LoopbackHttpServer server(TimeAnswer("2020-02-20 20:20:20"));
    Make(kFast);
    // A script in the server list is fetched over HTTP while SNTP is on.
    sync_->SetSyncPHP(false);
    sync_->SetTimeServerList({server.Url("/TIME.PHP")});
    sync_->SetPHPsyncList({server.Url("/never.php")});
    sync_->SetActive(true);
    ASSERT_TRUE(WaitUntil([this] { return !results_.empty(); }, 5000));
    ASSERT_TRUE(AllThreadsEnded());
    // A single request shows that the list of scripts was not asked while SyncPHP is off.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests().front().target, "/TIME.PHP");

    // An entry without the suffix is never sent over HTTP, whichever list holds it.
    Make(kFast);
    sync_->SetSyncSNTP(false);
    sync_->SetPHPsyncList({"127.0.0.1:" + std::to_string(server.Port())});
    sync_->SetActive(true);
    // The first half ended with a result, so errors_ was still 0 and this is the error of the
    // second component.
    ASSERT_TRUE(WaitUntil([this] { return errors_ == 1; }, 5000));
    // Still the one request of the first half: the server's own address, without a path, brought
    // no HTTP request.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(TimeSyncFixture, DestructionWaitsForRunningThreads) {
    LoopbackHttpServer server(LoopbackHttpServer::Reply::Hang());
    TimeSyncTimings timings = kFast;
    // With a limit of a minute, the threads cannot end by timeout during the test. Destruction
    // within 5 s is possible only if the component also breaks off its running queries.
    timings.httpTimeoutMs = 60000;
    Make(timings);
    UseScripts({server.Url("/a.php"), server.Url("/b.php")});
    sync_->SetActive(true);
    // Both requests have to be at the server first, so that the destruction meets two queries in
    // the middle of their wait.
    ASSERT_TRUE(server.WaitForRequests(2, 5000));
    EXPECT_EQ(sync_->RunningThreadCount(), 2);
    QElapsedTimer clock;
    clock.start();
    sync_.reset();
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(TimeSyncFixture, RealNtpServer) {
    test::ChronyServer chrony;
    if (!chrony.Running())
        GTEST_SKIP() << "chronyd cannot run here: " << chrony.Error().toStdString();
    Make(kFast);
    sync_->SetSyncPHP(false);
    sync_->SetTimeServerList({"127.0.0.1:" + std::to_string(chrony.Port())});
    sync_->SetActive(true);
    ASSERT_TRUE(WaitUntil([this] { return !results_.empty(); }, 5000));
    // The server's UTC comes back as local time.
    EXPECT_NEAR(results_.front(), NowLocal(), 2 * kSecond);
    // The answer has to arrive before the error delay ends, or an error would have been counted
    // first.
    EXPECT_EQ(errors_, 0);
}

TEST(UtcToLocalTest, UsesTheSystemOffsetAndKeepsWhatItCannotConvert) {
    const QDateTime now = QDateTime::currentDateTime();
    const TDateTime utc = *FromQDateTime(now.toUTC());
    // The difference is the offset in days: 7200 s east of UTC would be 7200 / 86400, about
    // 0.0833.
    EXPECT_NEAR(UtcToLocal(utc) - utc, now.offsetFromUtc() / 86400.0, 1e-6);
    // 1e9 days lies far beyond the usual calendar range, and such a value comes back unchanged.
    EXPECT_EQ(UtcToLocal(1e9), 1e9);
}

} // namespace
} // namespace celloblip
