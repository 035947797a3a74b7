#include "sms_list_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace celloblip {
namespace {

// ---- splitting -------------------------------------------------------------

TEST(SmsListSplitting, LinesEndAtCrLfOrCrLf) {
    const struct {
        const char* name;
        std::string_view answer;
        std::vector<std::string_view> lines;
    } cases[] = {
        {"CrLf", "a\r\nb", {"a", "b"}},
        {"LfOnly", "a\nb", {"a", "b"}},
        {"CrOnly", "a\rb", {"a", "b"}},
        {"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
        {"EmptyFirstLine", "\r\nb", {"", "b"}},
        {"BreakAtEndAddsNoLine", "a\r\n", {"a"}},
        {"Empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitListLines(c.answer), c.lines);
    }
}

TEST(SmsListSplitting, FieldsAreTrimmedOfBlanksOnly) {
    std::string_view rest = " 7 ;\t0 ;  1;;+48 600 ;  A; B ; ";
    EXPECT_EQ(SplitListField(rest), "7");
    EXPECT_EQ(SplitListField(rest), "\t0"); // tabs stay
    EXPECT_EQ(SplitListField(rest), "1");
    EXPECT_EQ(SplitListField(rest), "");
    EXPECT_EQ(SplitListField(rest), "+48 600");
    EXPECT_EQ(rest, "A; B ;"); // the text keeps its inner ";"
    EXPECT_EQ(SplitListField(rest), "A");
    EXPECT_EQ(SplitListField(rest), "B");
    EXPECT_EQ(SplitListField(rest), "");
    EXPECT_EQ(rest, "");
    EXPECT_EQ(SplitListField(rest), ""); // past the end: empty fields
}

TEST(SmsListSplitting, IntegerFieldsAreSigned32BitDecimal) {
    const struct {
        std::string_view field;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"7", 7},
        {"07", 7},
        {"-1", -1},
        {"+5", 5},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
        {"1a", std::nullopt},
        {"$1F", std::nullopt},
        {"+-1", std::nullopt},
        {"1 2", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(ListFieldInteger(c.field), c.value);
    }
}

TEST(SmsListSplitting, TrimControlsRemovesEverythingUpToTheSpace) {
    EXPECT_EQ(TrimControls(" \r\n\t error \r\n\0"), "error");
    EXPECT_EQ(TrimControls("\xB3\xF3"), "\xB3\xF3"); // code page letters stay
    EXPECT_EQ(TrimControls(" \r\n "), "");
}

// ---- the answer handling ---------------------------------------------------

// The window's side: three devices and the call log, recorded.
class RecordingHost : public TSmsListHost {
public:
    struct Sent {
        int device;
        TListedSms sms;
    };
    std::array<bool, 4> connected{};
    std::array<bool, 4> active{};
    std::vector<std::string> log;
    std::vector<Sent> sent;
    int throwOnSend = 0; // throws at this send (1 = the first)

    bool DeviceConnected(int device) const override { return connected.at(device); }
    bool DeviceActive(int device) const override { return active.at(device); }
    void SendThroughDevice(int device, const TListedSms& sms) override {
        if (static_cast<int>(sent.size()) + 1 == throwOnSend) throw std::runtime_error("port gone");
        sent.push_back({device, sms});
    }
    void AppendListLog(const std::string& line) override { log.push_back(line); }

    void Connect(std::initializer_list<int> devices) {
        for (const int device : devices)
            connected.at(device) = active.at(device) = true;
    }
};

struct SentSms {
    int device;
    const char* number;
    const char* text;
    bool polishLetters;
    bool flash;
};

struct ListCase {
    const char* name;
    std::vector<int> connected;
    std::vector<std::string_view> answers; // handled in this order
    std::vector<std::string> log;
    std::vector<SentSms> sent;
    int errors = 0;
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class SmsListAnswers : public testing::TestWithParam<ListCase> {};

TEST_P(SmsListAnswers, LogAndDispatch) {
    const ListCase& c = GetParam();
    RecordingHost host;
    for (const int device : c.connected)
        host.Connect({device});
    SeenSmsIdSet seen;
    ListPollErrorCount errors;
    for (const std::string_view answer : c.answers)
        HandleSmsList(answer, seen, errors, host);

    EXPECT_EQ(host.log, c.log);
    ASSERT_EQ(host.sent.size(), c.sent.size());
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.sent[i].device, c.sent[i].device);
        EXPECT_EQ(host.sent[i].sms.number, c.sent[i].number);
        EXPECT_EQ(host.sent[i].sms.text, c.sent[i].text);
        EXPECT_EQ(host.sent[i].sms.polishLetters, c.sent[i].polishLetters);
        EXPECT_EQ(host.sent[i].sms.flash, c.sent[i].flash);
    }
    EXPECT_EQ(errors.Count(), c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SmsListAnswers,
    testing::Values(
        ListCase{"DeviceZeroTakesTheFirstConnected",
                 {2, 3},
                 {"7;0;0;1;600100200;Hello"},
                 {"SMS(1) >>> 7;0;0;1;600100200;Hello"},
                 {{2, "600100200", "Hello", true, false}}},
        ListCase{"FlashWithSemicolonsInTheText",
                 {1},
                 {"8;1;1;0;600100200;A;B;C"},
                 {"SMS(1) >>> 8;1;1;0;600100200;A;B;C"},
                 {{1, "600100200", "A;B;C", false, true}}},
        ListCase{"SamePollAgainGivesIdError",
                 {1},
                 {"8;1;1;0;600100200;A;B;C", "8;1;1;0;600100200;A;B;C"},
                 {"SMS(1) >>> 8;1;1;0;600100200;A;B;C",
                  "SMS(1) >>> *** ID ERROR ***8;1;1;0;600100200;A;B;C"},
                 {{1, "600100200", "A;B;C", false, true}}},
        ListCase{"PolishLettersPassAsCodePageBytes",
                 {1},
                 {"5;1;0;1;600100200;Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9"},
                 {"SMS(1) >>> 5;1;0;1;600100200;Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9"},
                 {{1, "600100200", "Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9", true, false}}},
        // The answer is trimmed first: its leading breaks make no lines.
        ListCase{"IgnoredLinesCountInTheNumbering",
                 {1},
                 {"\r\n\r\nx;1;0;0;600100200;Hi\r\n-1;1;0;0;600100200;Hi\n4;1;0;0;600100200;Hi"},
                 {"SMS(3) >>> 4;1;0;0;600100200;Hi"},
                 {{1, "600100200", "Hi", false, false}}},
        ListCase{"EmptyLineInTheMiddleCounts",
                 {1},
                 {"1;1;0;0;600100200;Hi\r\n\r\n2;1;0;0;600100200;Yo"},
                 {"SMS(1) >>> 1;1;0;0;600100200;Hi", "SMS(3) >>> 2;1;0;0;600100200;Yo"},
                 {{1, "600100200", "Hi", false, false}, {1, "600100200", "Yo", false, false}}},
        ListCase{
            "DeviceAboveThreeIsLoggedNotSent",
            {1, 2, 3},
            {"9;4;0;0;600100200;Hi", "9;1;0;0;600100200;Hi"},
            {"SMS(1) >>> 9;4;0;0;600100200;Hi", "SMS(1) >>> *** ID ERROR ***9;1;0;0;600100200;Hi"},
            {}},
        ListCase{"InvalidDeviceFieldIsLoggedNotSent",
                 {1},
                 {"10;one;0;0;600100200;Hi\n11;-1;0;0;600100200;Hi\n12;-2;0;0;600100200;Hi"},
                 {"SMS(1) >>> 10;one;0;0;600100200;Hi", "SMS(2) >>> 11;-1;0;0;600100200;Hi",
                  "SMS(3) >>> 12;-2;0;0;600100200;Hi"},
                 {}},
        ListCase{"NoDeviceConnectedOrNotActive",
                 {},
                 {"13;0;0;0;600100200;Hi\n14;2;0;0;600100200;Hi"},
                 {"SMS(1) >>> 13;0;0;0;600100200;Hi", "SMS(2) >>> 14;2;0;0;600100200;Hi"},
                 {}},
        ListCase{
            "EmptyNumberOrTextOrShortLine",
            {1},
            {"15;1;0;0; ;Hi\n16;1;0;0;600100200;  \n17;1"},
            {"SMS(1) >>> 15;1;0;0; ;Hi", "SMS(2) >>> 16;1;0;0;600100200;  ", "SMS(3) >>> 17;1"},
            {}},
        ListCase{"BlanksAroundSeparatorsAndFlagsOtherThanOne",
                 {3},
                 {" 18 ; 3 ; 2 ; yes ; 600100200 ;  two words  "},
                 {"SMS(1) >>> 18 ; 3 ; 2 ; yes ; 600100200 ;  two words"},
                 {{3, "600100200", "two words", false, false}}},
        ListCase{"IdsAreTextsSoSevenAndZeroSevenDiffer",
                 {1},
                 {"7;1;0;0;600100200;A\n07;1;0;0;600100200;B"},
                 {"SMS(1) >>> 7;1;0;0;600100200;A", "SMS(2) >>> 07;1;0;0;600100200;B"},
                 {{1, "600100200", "A", false, false}, {1, "600100200", "B", false, false}}},
        ListCase{"OnlyBlanksAndBreaksDoNothing", {1}, {"  \r\n \n  "}, {}, {}},
        ListCase{"ErrorAnswersCountWithBlanksAround",
                 {1},
                 {"error", " error\r\n", "ERROR", "Error;1"},
                 {},
                 {},
                 2}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(SmsListHandling, ExceptionFromADeviceEndsTheAnswer) {
    RecordingHost host;
    host.Connect({1});
    host.throwOnSend = 1;
    SeenSmsIdSet seen;
    ListPollErrorCount errors;
    HandleSmsList("1;1;0;0;600100200;A\n2;1;0;0;600100200;B", seen, errors, host);
    EXPECT_EQ(host.log, std::vector<std::string>{"SMS(1) >>> 1;1;0;0;600100200;A"});
    EXPECT_TRUE(seen.Contains("1"));
    EXPECT_FALSE(seen.Contains("2"));
}

TEST(SmsListHandling, ThreeErrorsStopPollingAndTheCountStopsAtTen) {
    RecordingHost host;
    SeenSmsIdSet seen;
    ListPollErrorCount errors;
    EXPECT_TRUE(ListPollDue(true, errors));
    EXPECT_FALSE(ListPollDue(false, errors));
    EXPECT_FALSE(errors.FieldRed());
    for (int i = 1; i <= 12; ++i) {
        HandleSmsList("error", seen, errors, host);
        SCOPED_TRACE(i);
        EXPECT_EQ(errors.Count(), std::min(i, 10));
        EXPECT_TRUE(errors.FieldRed());
        EXPECT_EQ(ListPollDue(true, errors), i < 3);
    }
    // A good answer does not reset the count; "Zapisz" does.
    HandleSmsList("", seen, errors, host);
    EXPECT_EQ(errors.Count(), 10);
    errors.Reset();
    EXPECT_TRUE(ListPollDue(true, errors));
    EXPECT_FALSE(errors.FieldRed());
}

TEST(SmsListHandling, SetIsEmptiedAtThe20002ndDistinctId) {
    RecordingHost host;
    SeenSmsIdSet seen;
    ListPollErrorCount errors;
    std::string answer;
    for (int id = 1; id <= 20001; ++id)
        answer += std::to_string(id) + ";9;0;0;600100200;Hi\n";
    HandleSmsList(answer, seen, errors, host);
    EXPECT_EQ(seen.Size(), 20001u);
    HandleSmsList("1;9;0;0;600100200;Hi", seen, errors, host);
    EXPECT_EQ(host.log.back(), "SMS(1) >>> *** ID ERROR ***1;9;0;0;600100200;Hi");
    EXPECT_EQ(seen.Size(), 20001u);

    HandleSmsList("20002;9;0;0;600100200;Hi", seen, errors, host);
    EXPECT_EQ(seen.Size(), 1u);
    EXPECT_TRUE(seen.Contains("20002"));
    HandleSmsList("1;9;0;0;600100200;Hi", seen, errors, host);
    EXPECT_EQ(host.log.back(), "SMS(1) >>> 1;9;0;0;600100200;Hi"); // new again
}

TEST(SmsListHandling, IdsIgnoreLetterCase) {
    SeenSmsIdSet seen;
    seen.Remember("a1");
    EXPECT_TRUE(seen.Contains("A1"));
    seen.Remember("A1");
    EXPECT_EQ(seen.Size(), 1u);
}

// ---- sending one SMS -------------------------------------------------------

TEST(SendListedSms, ChoosesTheDeviceOrNothing) {
    const struct {
        const char* name;
        std::vector<int> connected;
        std::vector<int> activeOnly; // active, not connected
        int device;
        const char* number;
        const char* text;
        int sentTo; // 0: nothing sent
    } cases[] = {
        {"DeviceOne", {1}, {}, 1, "600100200", "Hi", 1},
        {"ZeroPicksFirstConnected", {3}, {1, 2}, 0, "600100200", "Hi", 3},
        {"ZeroWithNoneConnected", {}, {1}, 0, "600100200", "Hi", 0},
        // Active but not connected: handed over, the component reports it.
        {"ActiveNotConnected", {}, {2}, 2, "600100200", "Hi", 2},
        {"NotActive", {1}, {}, 2, "600100200", "Hi", 0},
        {"BelowZero", {1}, {}, -1, "600100200", "Hi", 0},
        {"AboveThree", {1}, {}, 4, "600100200", "Hi", 0},
        {"BlankNumber", {1}, {}, 1, " \t", "Hi", 0},
        {"BlankText", {1}, {}, 1, "600100200", "\r\n ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        for (const int device : c.connected)
            host.Connect({device});
        for (const int device : c.activeOnly)
            host.active.at(device) = true;
        SendListedSMS(host, c.device, c.number, c.text, false, false);
        if (c.sentTo == 0) {
            EXPECT_TRUE(host.sent.empty());
        } else {
            ASSERT_EQ(host.sent.size(), 1u);
            EXPECT_EQ(host.sent[0].device, c.sentTo);
        }
    }
}

TEST(SendListedSms, NumberAndTextGoUntrimmed) {
    RecordingHost host;
    host.Connect({1});
    SendListedSMS(host, 1, " 600100200 ", " Hi\r\n", true, true);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].sms.number, " 600100200 ");
    EXPECT_EQ(host.sent[0].sms.text, " Hi\r\n");
    EXPECT_TRUE(host.sent[0].sms.polishLetters);
    EXPECT_TRUE(host.sent[0].sms.flash);
}

} // namespace
} // namespace celloblip
