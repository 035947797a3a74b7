// The webhook's events as they are kept and posted: the envelope, the id
// put in at each attempt, the choice of types, an outcome as an event.
#include "event_webhook.h"
#include "listed_sms_reporter.h"
#include "missed_calls.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace celloblip {
namespace {

// Text that doesn't parse gives an empty object, so a broken body shows up as missing keys in the
// checks, not as a crash.
QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

TEST(EventWebhook, TheEnvelopeIsACloudEventWithoutItsId) {
    // The 2 is the device and ends the source as Cello2. The time goes in as seconds since 1970
    // and must come out in UTC, whatever the machine's time zone.
    const std::string envelope =
        EventEnvelope({event_types::kCallMissed, 2, 1700000000,
                       QJsonObject{{QStringLiteral("caller"), QStringLiteral("+48601")}}},
                      "bramka");
    const QJsonObject kept = Json(envelope);
    EXPECT_FALSE(kept.contains(QStringLiteral("id")));
    EXPECT_EQ(kept.value(QStringLiteral("specversion")).toString(), "1.0");
    EXPECT_EQ(kept.value(QStringLiteral("type")).toString(), "call.missed");
    EXPECT_EQ(kept.value(QStringLiteral("source")).toString(), "celloblip/bramka/Cello2");
    EXPECT_EQ(kept.value(QStringLiteral("time")).toString(), "2023-11-14T22:13:20Z");

    // The same bytes at every attempt, with the row's id.
    const std::string body = CloudEventBody(envelope, 41);
    EXPECT_EQ(body, CloudEventBody(envelope, 41));
    EXPECT_EQ(Json(body).value(QStringLiteral("id")).toString(), "41");
    EXPECT_EQ(Json(body).value(QStringLiteral("data")).toObject(),
              kept.value(QStringLiteral("data")).toObject());
    // An envelope that is no JSON gives an empty body, not an object holding just the id.
    EXPECT_EQ(CloudEventBody("not json", 1), "");
    // With device 0 the source stops after the name.
    EXPECT_EQ(EventSource("bramka", 0), "celloblip/bramka");
}

TEST(EventWebhook, TheSettingChoosesTypes) {
    // An empty or blank setting leaves types wanted without being named. Commas and spaces both
    // separate names, and matching is case-sensitive. An unknown name is handed back in unknown
    // while the known ones beside it still count.
    const struct {
        const char* setting;
        const char* type;
        bool wanted;
        const char* unknown;
    } cases[] = {
        {"", "ussd.answer", true, ""},
        {"  ", "sms.sent", true, ""},
        {"sms.sent,sms.failed", "sms.failed", true, ""},
        {"sms.sent, sms.failed", "sms.received", false, ""},
        {"sms.sent call.missed", "call.missed", true, ""},
        {"sms.sent,sms.snet", "sms.sent", true, "sms.snet"},
        // Only a typing error chooses nothing rather than everything.
        {"sms.snet", "sms.sent", false, "sms.snet"},
        {"SMS.SENT", "sms.sent", false, "SMS.SENT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const EventSelection selection = ParseEventSelection(c.setting);
        EXPECT_EQ(selection.Wants(c.type), c.wanted);
        EXPECT_EQ(selection.unknown, c.unknown);
    }
}

// A call ends when its device says so, or, from one that says nothing, at
// its last ring once it has been quiet; a ring of another number on a
// ringing device is another call.
TEST(MissedCalls, EndAtTheDevicesWordOrAtTheLastRing) {
    MissedCalls calls;
    calls.Rang(1, "+48601", "own", 1000);
    calls.Rang(1, "+48601", "own", 4000);
    // Quiet time runs from the last ring at 4000, not the first at 1000, and the limit itself
    // counts: one millisecond less gives nothing, exactly kQuietMs ends the call.
    EXPECT_TRUE(calls.Quiet(4000 + MissedCalls::kQuietMs - 1).empty());
    const auto quiet = calls.Quiet(4000 + MissedCalls::kQuietMs);
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].ringAtMs, 1000);
    EXPECT_EQ(quiet[0].endAtMs, 4000);

    // The ring without a number and the one at 6000 are two calls, so the one ended here starts at
    // 6000. Its end is the time handed to Ended, 8500, not the last ring.
    calls.Rang(2, "", "own", 5000);
    calls.Rang(2, "+48602", "own", 6000);
    const auto ended = calls.Ended(2, 8500);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->caller, "+48602");
    EXPECT_EQ(ended->ringAtMs, 6000);
    EXPECT_EQ(ended->endAtMs, 8500);
    EXPECT_FALSE(calls.Ended(2, 9000)); // told once

    RingHistogram histogram;
    // Buckets are cumulative: 7.0 is counted in le 10 together with 0.5 and 2.0. 500.0 lies above
    // the last bound, so it shows only in count and sum.
    for (const double seconds : {0.5, 2.0, 7.0, 500.0})
        histogram.Add(seconds);
    EXPECT_EQ(histogram.atOrBelow[0], 1u); // le 1
    EXPECT_EQ(histogram.atOrBelow[1], 2u); // le 2
    EXPECT_EQ(histogram.atOrBelow[3], 3u); // le 10
    EXPECT_EQ(histogram.atOrBelow.back(), 3u);
    EXPECT_EQ(histogram.count, 4u);
    EXPECT_DOUBLE_EQ(histogram.sum, 509.5);
}

TEST(EventWebhook, AnOutcomeSaysWhereItsSmsCameFrom) {
    // An id starting with api: loses that prefix and gets the source api; one without it stays
    // whole and gets list. Undelivered and failed share one event type.
    const struct {
        ListedSmsOutcome outcome;
        std::string_view type;
        const char* id;
        const char* source;
    } cases[] = {
        {{"api:order-7", 1, "+48600", "sent", 2, 17, ""}, event_types::kSmsSent, "order-7", "api"},
        {{"5001", 2, "+48600", "delivered", 1, 3, ""}, event_types::kSmsDelivered, "5001", "list"},
        {{"5002", 3, "+48600", "undelivered", 1, 4, ""}, event_types::kSmsFailed, "5002", "list"},
        {{"5003", 3, "+48600", "failed", 0, -1, "bad"}, event_types::kSmsFailed, "5003", "list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome.id);
        EXPECT_EQ(OutcomeEventType(c.outcome), c.type);
        const QJsonObject data = OutcomeEventData(c.outcome);
        EXPECT_EQ(data.value(QStringLiteral("id")).toString(), c.id);
        EXPECT_EQ(data.value(QStringLiteral("source")).toString(), c.source);
        // A negative reference, such as the -1 of the last row, and an empty reason are left out
        // of the data.
        EXPECT_EQ(data.contains(QStringLiteral("reference")), c.outcome.reference >= 0);
        EXPECT_EQ(data.contains(QStringLiteral("cause")), !c.outcome.reason.empty());
    }
}

} // namespace
} // namespace celloblip
