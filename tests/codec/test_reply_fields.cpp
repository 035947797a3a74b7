/*
 * Tests how modem replies are cut into fields and how the signal and battery replies are read.
 * NextReplyField takes the first field off the string it is given, while ReplyField picks one
 * field by number. Both treat a separator inside quotes as text and raise AbortError for a quote
 * left open. SignalPercent and BatteryReply give zero values for the unreadable replies here
 * instead of raising.
 */
#include "codec_errors.h"
#include "reply_fields.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace celloblip;

namespace {

// 1,"REC UNREAD","+481",,"a,b" as a +CMGL listing would give it.
const std::u16string kListing = u"1,\"REC UNREAD\",\"+481\",,\"a,b\"";

} // namespace

struct FieldCase {
    const char* name;
    std::u16string reply;
    // Counted from 0. A number past the last field gives an empty string, the same as an empty
    // field.
    int n;
    std::u16string field;
};

// Test names instead of byte dumps in the output.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ReplyFieldTest, GivesTheField) {
    EXPECT_EQ(ReplyField(GetParam().reply, GetParam().n), GetParam().field);
}

// EmptyQuoted asks for field 1 to show that two quotes at the start are a finished empty field,
// not a doubled quote that leaves the text open.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyFieldTest,
    ::testing::Values(FieldCase{"PlainFirst", kListing, 0, u"1"},
                      FieldCase{"QuotesRemoved", kListing, 1, u"REC UNREAD"},
                      FieldCase{"QuotedNumber", kListing, 2, u"+481"},
                      FieldCase{"EmptyField", kListing, 3, u""},
                      FieldCase{"CommaInsideQuotes", kListing, 4, u"a,b"},
                      FieldCase{"PastTheEnd", kListing, 5, u""},
                      FieldCase{"DoubledQuoteIsOneQuote", u"\"say \"\"hi\"\"\",x", 0,
                                u"say \"hi\""},
                      FieldCase{"EmptyQuoted", u"\"\",x", 1, u"x"},
                      FieldCase{"PlainFieldTrimmed", u"  15 , 99 ", 1, u"99"},
                      FieldCase{"SpacesInsideQuotesStay", u" \" a b \" ,2", 0, u" a b "},
                      FieldCase{"TextAfterClosingQuoteDropped", u"\"ab\"cd,2", 1, u"2"},
                      FieldCase{"OnlySpaces", u"   ", 0, u""}, FieldCase{"Empty", u"", 0, u""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(NextReplyField, ConsumesTheFieldAndItsSeparator) {
    std::u16string s = u"\"a;b\";c; d ";
    EXPECT_EQ(NextReplyField(s, u';'), u"a;b");
    // The rest is not trimmed yet: the spaces around d go only when that field is read.
    EXPECT_EQ(s, u"c; d ");
    EXPECT_EQ(NextReplyField(s, u';'), u"c");
    EXPECT_EQ(NextReplyField(s, u';'), u"d");
    EXPECT_EQ(s, u"");
    EXPECT_EQ(NextReplyField(s, u';'), u"");
}

TEST(NextReplyField, UnterminatedQuoteAbortsAndLeavesTheTextAlone) {
    for (std::u16string s : {u"\"abc", u"\"a\"\"", u"x,\"", u"\""}) {
        SCOPED_TRACE(std::string(s.begin(), s.end()));
        const std::u16string before = s;
        // Takes the good field x off first, so that the open quote is at the front for the check
        // below.
        if (s[0] != u'"') NextReplyField(s, u',');
        const std::u16string rest = s;
        EXPECT_THROW(NextReplyField(s, u','), AbortError);
        EXPECT_EQ(s, rest);
        // Field 5 would be past the end, yet the open quote met on the way there still raises.
        EXPECT_THROW(ReplyField(before, 5), AbortError);
    }
}

struct SignalCase {
    const char* reply;
    int percent;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.reply;
}

class SignalPercentTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalPercentTest, MapsTheRssiToThePercentScale) {
    EXPECT_EQ(SignalPercent(GetParam().reply), GetParam().percent) << GetParam().reply;
}

// The steps are pinned from both sides: 8 gives 24 and 9 gives 36, 14 gives 84 and 15 gives 75, 90
// gives 100 and 91 gives 3. One smooth formula would not pass.
INSTANTIATE_TEST_SUITE_P(
    Scale, SignalPercentTest,
    ::testing::Values(
        SignalCase{"+CSQ: 0,99", 0}, SignalCase{"+CSQ: 1,99", 3}, SignalCase{"+CSQ: 8,99", 24},
        SignalCase{"+CSQ: 9,99", 36}, SignalCase{"+CSQ: 10,0", 40}, SignalCase{"+CSQ: 11,0", 60},
        SignalCase{"+CSQ: 12,0", 66}, SignalCase{"+CSQ: 13,0", 78}, SignalCase{"+CSQ: 14,0", 84},
        SignalCase{"+CSQ: 15,0", 75}, SignalCase{"+CSQ: 19,0", 95}, SignalCase{"+CSQ: 20,0", 100},
        SignalCase{"+CSQ: 31,0", 100}, SignalCase{"+CSQ: 90,0", 100}, SignalCase{"+CSQ: 91,0", 3},
        SignalCase{"+CSQ: 98,0", 3}, SignalCase{"+CSQ: 99,99", 0}, SignalCase{"+CSQ  15,", 75},
        SignalCase{"+CSQ  99,", 0}, SignalCase{"+CSQ: xx,0", 0}, SignalCase{"+CSQ: -5,0", 0},
        SignalCase{"+CSQ", 0}, SignalCase{"OK", 0}, SignalCase{"", 0}));

TEST(BatteryReply, JoinsTheFirstTwoValues) {
    EXPECT_EQ(BatteryReply("+CBC: 1,100"), "1,100");
    EXPECT_EQ(BatteryReply("+CBC: 0,85"), "0,85");
    // A missing second value stays empty after the comma; only a reply without values becomes
    // "0,0".
    EXPECT_EQ(BatteryReply("+CBC: 0"), "0,");
    EXPECT_EQ(BatteryReply("ERROR"), "0,0");
    EXPECT_EQ(BatteryReply(""), "0,0");
}
