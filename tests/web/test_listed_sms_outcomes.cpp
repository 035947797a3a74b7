/*
 * Follows listed SMS from their parts to the outcome reported for them. Expect announces an SMS
 * with its device and number of parts, PartSent and PartFailed then lead to "sent" or "failed",
 * and StatusReport leads to "delivered" or "undelivered" where delivery is followed. Calls that
 * settle nothing return no outcome, and Size shows what is still being waited for. ToText and
 * FromText carry that state over a restart, and OutcomeQuery writes an outcome as the query for
 * the script.
 */
#include "listed_sms_outcomes.h"

#include "cp1250.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace celloblip {
namespace {

std::string Status(const std::optional<ListedSmsOutcome>& outcome) {
    // A missing outcome becomes a word, so a failed comparison prints it and no empty optional is
    // read.
    return outcome ? outcome->status : "none";
}

TEST(ListedSmsMarker, CarriesTheIdAndNothingElseIsAnId) {
    // The id is text, not a number: the zeros in front must survive the round trip.
    EXPECT_EQ(ListedSmsIdOfMarker(ListedSmsMarker("0042")), "0042");
    for (const char* other : {"", "list:", "List:7", "7"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(ListedSmsIdOfMarker(other), std::nullopt);
    }
}

TEST(ListedSmsOutcomes, SentOnceEveryPartIsOutWithTheFirstPartsReference) {
    ListedSmsOutcomes outcomes;
    // The last argument says whether delivery is followed. Here it is not, so the entry is gone as
    // soon as the third part is out.
    outcomes.Expect(1, "7", "+48600100200", 3, false);
    EXPECT_EQ(outcomes.PartSent(1, "7", 40), std::nullopt);
    EXPECT_EQ(outcomes.PartSent(1, "7", 41), std::nullopt);
    EXPECT_EQ(outcomes.PartSent(1, "7", 42),
              (ListedSmsOutcome{"7", 1, "+48600100200", "sent", 3, 40, ""}));
    EXPECT_EQ(outcomes.Size(), 0u);
    // Parts of an SMS not followed (the operator's own) change nothing.
    EXPECT_EQ(outcomes.PartSent(1, "8", 43), std::nullopt);
}

TEST(ListedSmsOutcomes, AGivenUpPartFailsTheSmsOnceAndItsOtherPartsSayNothing) {
    ListedSmsOutcomes outcomes;
    outcomes.Expect(2, "9", "+48600", 3, true);
    EXPECT_EQ(outcomes.PartSent(2, "9", 5), std::nullopt);
    const auto failed = outcomes.PartFailed(2, "9", "not sent, part 2/3");
    ASSERT_TRUE(failed);
    // The reference is -1 although part 1 went out with 5: a failed outcome names none.
    EXPECT_EQ(*failed, (ListedSmsOutcome{"9", 2, "+48600", "failed", 3, -1, "not sent, part 2/3"}));
    // The third part still has to be accounted for. With it one sent, one failed and one sent make
    // three, and the entry is dropped.
    EXPECT_EQ(outcomes.PartSent(2, "9", 6), std::nullopt);
    EXPECT_EQ(outcomes.Size(), 0u);
    EXPECT_EQ(outcomes.StatusReport(2, 5, 0), std::nullopt);
}

TEST(ListedSmsOutcomes, DeliveryIsKnownOnceEveryPartHasAFinalReport) {
    const struct {
        const char* name;
        std::vector<int> statuses; // TP-ST of the reports, parts 1 and 2
        const char* outcome;
    } cases[] = {
        {"both delivered", {0x00, 0x01}, "delivered"},
        {"one refused for good", {0x00, 0x41}, "undelivered"},
        {"one still being tried, then expired", {0x30, 0x00, 0x46}, "undelivered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListedSmsOutcomes outcomes;
        outcomes.Expect(1, "5", "+48600", 2, true);
        EXPECT_EQ(outcomes.PartSent(1, "5", 10), std::nullopt);
        EXPECT_EQ(Status(outcomes.PartSent(1, "5", 11)), "sent");
        std::optional<ListedSmsOutcome> last;
        int part = 0;
        for (const int status : c.statuses) {
            // No outcome may come before the last status of the row.
            ASSERT_EQ(last, std::nullopt);
            // A report that the network still tries is about the same part.
            last = outcomes.StatusReport(1, 10 + part, status);
            // From 0x20 to 0x3F the network is still trying, so the next report has the same
            // reference. The statuses 0x30, 0x00, 0x46 thus go to the references 10, 10, 11.
            if (status < 0x20 || status >= 0x40) ++part;
        }
        ASSERT_TRUE(last);
        EXPECT_EQ(last->status, c.outcome);
        EXPECT_EQ(last->reference, 10);
        EXPECT_EQ(outcomes.Size(), 0u);
    }
}

TEST(ListedSmsOutcomes, ReportsAreMatchedPerDeviceToTheNewestPartWithTheirReference) {
    ListedSmsOutcomes outcomes;
    outcomes.Expect(1, "old", "+48601", 1, true);
    outcomes.Expect(2, "other", "+48602", 1, true);
    EXPECT_EQ(Status(outcomes.PartSent(1, "old", 200)), "sent");
    EXPECT_EQ(Status(outcomes.PartSent(2, "other", 200)), "sent");
    // The references went round: a newer SMS of device 1 has 200 again.
    outcomes.Expect(1, "new", "+48603", 1, true);
    EXPECT_EQ(Status(outcomes.PartSent(1, "new", 200)), "sent");
    // Two SMS of device 1 now wait under reference 200, and the newer one gets the report. "old"
    // and "other" remain, hence the size of 2 below.
    const auto report = outcomes.StatusReport(1, 200, 0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->id, "new");
    EXPECT_EQ(outcomes.StatusReport(3, 200, 0), std::nullopt);
    EXPECT_EQ(outcomes.Size(), 2u);
}

TEST(ListedSmsOutcomes, ARestartGoesOnWhereTheFileLeftOff) {
    ListedSmsOutcomes before;
    // The number holds ';', '%' and a letter outside ASCII, which the text form must give back
    // byte for byte.
    before.Expect(3, "12", Utf8ToCp1250("+48 600;%ż"), 2, true);
    EXPECT_EQ(before.PartSent(3, "12", 77), std::nullopt);
    before.Expect(1, "13", "+48601", 2, false);
    // One of two parts failed, so the entry stays for the other part and has to be in the text as
    // well.
    EXPECT_FALSE(before.PartFailed(1, "13", "x") == std::nullopt);

    // Lines that cannot be read are skipped and leave the entries before them as they were.
    ListedSmsOutcomes after = ListedSmsOutcomes::FromText(before.ToText() + "garbage\n1;;2\n");
    EXPECT_EQ(after.ToText(), before.ToText());
    EXPECT_EQ(Status(after.PartSent(3, "12", 78)), "sent");
    // Reference 77 was given before the restart and 78 after it, so the report for 77 finds its
    // part only if the text kept the reference.
    EXPECT_EQ(after.StatusReport(3, 77, 0), std::nullopt);
    const auto delivered = after.StatusReport(3, 78, 0);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->number, Utf8ToCp1250("+48 600;%ż"));
    EXPECT_EQ(delivered->reference, 77);
    // The failed one's outstanding part ends it without a second outcome.
    EXPECT_EQ(after.PartSent(1, "13", 9), std::nullopt);
    EXPECT_EQ(after.Size(), 0u);
}

TEST(OutcomeQuery, EncodesValuesAsTheForwardsAre) {
    // An empty reason leaves out "reason", and a reference of -1 leaves out "ref".
    const ListedSmsOutcome sent{"7", 2, "+48600100200", "sent", 2, 41, ""};
    EXPECT_EQ(OutcomeQuery(sent, false),
              "smsid=7&status=sent&cello=2&nrtel=%2B48600100200&parts=2&ref=41");
    const ListedSmsOutcome failed{"a&b", 1, "+48600", "failed", 1, -1, Utf8ToCp1250("brak ż")};
    EXPECT_EQ(OutcomeQuery(failed, false),
              "smsid=a%26b&status=failed&cello=1&nrtel=%2B48600&parts=1&reason=brak%20%BF");
    // The flag picks the encoding of the reason: the same letter is the one byte BF in code page
    // 1250 and the two bytes C5 BC in UTF-8.
    EXPECT_EQ(OutcomeQuery(failed, true),
              "smsid=a%26b&status=failed&cello=1&nrtel=%2B48600&parts=1&reason=brak%20%C5%BC");
}

} // namespace
} // namespace celloblip
