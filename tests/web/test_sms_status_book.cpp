// What an SMS's state becomes as its parts go: on the air one by one, given
// up, reported by the network; and the kept text read back.
#include "sms_status_book.h"

#include <gtest/gtest.h>

namespace celloblip {
namespace {

SmsStatusRecord TwoParts() {
    SmsStatusRecord record;
    record.key = "api:x";
    record.parts.resize(2);
    record.created = 100;
    return record;
}

TEST(SmsStatus, FollowsItsParts) {
    SmsStatusRecord record = TwoParts();
    NotePartSent(record, 1, 17, 110);
    EXPECT_EQ(record.state, "sending");
    EXPECT_EQ(record.sentAt, 0);
    NotePartSent(record, 2, 18, 120);
    EXPECT_EQ(record.state, "sent");
    EXPECT_EQ(record.sentAt, 120);
    // Still trying (TP-ST 0x20..0x3F) is no answer; a reference of another
    // SMS is not this one's.
    EXPECT_TRUE(NoteStatusReport(record, 17, 0x21, 130));
    EXPECT_FALSE(NoteStatusReport(record, 99, 0, 130));
    EXPECT_EQ(record.state, "sent");
    EXPECT_TRUE(NoteStatusReport(record, 17, 0, 140));
    EXPECT_EQ(record.state, "sent"); // one part delivered of two
    EXPECT_TRUE(NoteStatusReport(record, 18, 0, 150));
    EXPECT_EQ(record.state, "delivered");
    EXPECT_EQ(record.deliveredAt, 150);
    EXPECT_EQ(record.parts[0], (SmsPartStatus{"delivered", 17}));
}

TEST(SmsStatus, AFailedOrUnknownPartDecides) {
    const struct {
        const char* name;
        void (*change)(SmsStatusRecord&);
        const char* state;
    } cases[] = {
        {"given up", [](SmsStatusRecord& r) { NotePartFailed(r, 2, false, "not sent", 1); },
         "failed"},
        {"unknown", [](SmsStatusRecord& r) { NotePartFailed(r, 1, true, "unknown", 1); },
         "unknown"},
        {"undelivered",
         [](SmsStatusRecord& r) {
             NotePartSent(r, 1, 5, 1);
             NotePartSent(r, 2, 6, 1);
             NoteStatusReport(r, 6, 0x45, 2);
         },
         "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmsStatusRecord record = TwoParts();
        c.change(record);
        EXPECT_EQ(record.state, c.state);
        EXPECT_FALSE(record.cause.empty());
    }
}

TEST(SmsStatus, TheKeptTextReadsBack) {
    SmsStatusRecord record = TwoParts();
    record.number = "+48600100200";
    NotePartSent(record, 1, 3, 110);
    record.cause = "zażółć";
    EXPECT_EQ(RecordFromText(RecordText(record)), record);
    EXPECT_EQ(RecordFromText("[]"), std::nullopt);
    EXPECT_EQ(StatusKeyOfId("api:7"), "api:7");
    EXPECT_EQ(StatusKeyOfId("7"), "list:7");
    EXPECT_EQ(ClientIdOfKey("list:7"), "7");
}

} // namespace
} // namespace celloblip
