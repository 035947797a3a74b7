#include "sms_list_protocol.h"

#include "cp1250.h"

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
class RecordingHost : public SmsListHost {
public:
    struct Sent {
        int device;
        ListedSms sms;
    };
    std::array<bool, 4> connected{};
    std::array<bool, 4> active{};
    std::vector<std::string> log;
    std::vector<Sent> sent;
    int throwOnSend = 0; // throws at this send (1 = the first)

    bool DeviceConnected(int device) const override { return connected.at(device); }
    bool DeviceActive(int device) const override { return active.at(device); }
    void SendThroughDevice(int device, const ListedSms& sms) override {
        if (static_cast<int>(sent.size()) + 1 == throwOnSend) throw std::runtime_error("port gone");
        sent.push_back({device, sms});
    }
    void AppendListLog(const std::string& line) override { log.push_back(line); }
    void RefuseListedSms(int device, const ListedSms& sms, const std::string& reason) override {
        refused.push_back(std::to_string(device) + ";" + sms.id + ";" + sms.number + ";" + reason);
    }
    std::vector<std::string> refused;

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
        // A script that keeps listing a sent SMS is named once, not at every
        // poll (8,640 lines a day per SMS otherwise).
        ListCase{"SameListAgainGivesOneIdError",
                 {1},
                 {"8;1;1;0;600100200;A;B;C", "8;1;1;0;600100200;A;B;C", "8;1;1;0;600100200;A;B;C"},
                 {"SMS(1) >>> 8;1;1;0;600100200;A;B;C",
                  "SMS(1) >>> *** ID ERROR ***8;1;1;0;600100200;A;B;C"},
                 {{1, "600100200", "A;B;C", false, true}}},
        ListCase{"ByteOrderMarkBeforeTheFirstLineIsDropped",
                 {1},
                 {"\xEF\xBB\xBF"
                  "1;1;0;0;600100200;Hi\r\n2;1;0;0;600100201;Yo"},
                 {"SMS(1) >>> 1;1;0;0;600100200;Hi", "SMS(2) >>> 2;1;0;0;600100201;Yo"},
                 {{1, "600100200", "Hi", false, false}, {1, "600100201", "Yo", false, false}}},
        ListCase{"NumbersAsPeopleWriteThem",
                 {1},
                 {"1;1;0;0;601 234 567;A\n2;1;0;0;+48 (601) 234-568;B\n"
                  "3;1;0;0;600-100-200;C\n4;1;0;0;0048 600.100/201;D"},
                 {"SMS(1) >>> 1;1;0;0;601 234 567;A", "SMS(2) >>> 2;1;0;0;+48 (601) 234-568;B",
                  "SMS(3) >>> 3;1;0;0;600-100-200;C", "SMS(4) >>> 4;1;0;0;0048 600.100/201;D"},
                 {{1, "601234567", "A", false, false},
                  {1, "+48601234568", "B", false, false},
                  {1, "600100200", "C", false, false},
                  {1, "+48600100201", "D", false, false}}},
        ListCase{"PolishLettersPassAsCodePageBytes",
                 {1},
                 {"5;1;0;1;600100200;Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9"},
                 {"SMS(1) >>> 5;1;0;1;600100200;Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9"},
                 {{1, "600100200", "Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9", true, false}}},
        // The answer is trimmed first: its leading breaks make no lines.
        ListCase{"IgnoredLinesCountInTheNumbering",
                 {1},
                 {"\r\n\r\n-1;1;0;0;600100200;Hi\r\n\n3;1;0;0;600100200;Hi"},
                 {"SMS(3) >>> 3;1;0;0;600100200;Hi"},
                 {{1, "600100200", "Hi", false, false}}},
        ListCase{"EmptyLineInTheMiddleCounts",
                 {1},
                 {"1;1;0;0;600100200;Hi\r\n\r\n2;1;0;0;600100200;Yo"},
                 {"SMS(1) >>> 1;1;0;0;600100200;Hi", "SMS(3) >>> 2;1;0;0;600100200;Yo"},
                 {{1, "600100200", "Hi", false, false}, {1, "600100200", "Yo", false, false}}},
        // Unusable lines are named once with the reason and their id is not
        // kept: the corrected line is sent.
        ListCase{"UnusableLinesNamedOnceAndTheCorrectedOneSent",
                 {1},
                 {"x;1;0;0;600100200;Hi\n9;4;0;0;600100200;Hi\n10;one;0;0;600100200;Hi\n"
                  "12;-2;0;0;600100200;Hi\n17;1\n15;1;0;0; - ;Hi\n16;1;0;0;600100200;  ",
                  "x;1;0;0;600100200;Hi\n9;4;0;0;600100200;Hi\n17;1", "9;1;0;0;600100200;Hi"},
                 {"SMS(1) >>> x;1;0;0;600100200;Hi ---> wiersz pomini\xEAty: id nie jest "
                  "liczb\xB9; popraw skrypt listy",
                  "SMS(2) >>> 9;4;0;0;600100200;Hi ---> wiersz pomini\xEAty: modem 4 poza "
                  "zakresem -1..3; popraw skrypt listy",
                  "SMS(3) >>> 10;one;0;0;600100200;Hi ---> wiersz pomini\xEAty: modem one poza "
                  "zakresem -1..3; popraw skrypt listy",
                  "SMS(4) >>> 12;-2;0;0;600100200;Hi ---> wiersz pomini\xEAty: modem -2 poza "
                  "zakresem -1..3; popraw skrypt listy",
                  "SMS(5) >>> 17;1 ---> wiersz pomini\xEAty: za ma\xB3o p\xF3l "
                  "(id;modem;flash;polskie znaki;numer;tekst); popraw skrypt listy",
                  "SMS(6) >>> 15;1;0;0; - ;Hi ---> wiersz pomini\xEAty: pusty numer lub tekst; "
                  "popraw skrypt listy",
                  "SMS(7) >>> 16;1;0;0;600100200; ---> wiersz pomini\xEAty: pusty numer lub "
                  "tekst; popraw skrypt listy",
                  "SMS(1) >>> 9;1;0;0;600100200;Hi"},
                 {{1, "600100200", "Hi", false, false}}},
        ListCase{"DeviceMinusOneIsKeptNotSent",
                 {1},
                 {"11;-1;0;0;600100200;Hi"},
                 {"SMS(1) >>> 11;-1;0;0;600100200;Hi"},
                 {}},
        ListCase{"NoDeviceConnectedOrNotActive",
                 {},
                 {"13;0;0;0;600100200;Hi\n14;2;0;0;600100200;Hi"},
                 {"SMS(1) >>> 13;0;0;0;600100200;Hi", "SMS(2) >>> 14;2;0;0;600100200;Hi"},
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
        // Only "error" counts; another answer is read as a list and resets
        // the count.
        ListCase{"ErrorAnswersCountWithBlanksAround",
                 {1},
                 {"error", "ERROR", "error", " error\r\n"},
                 {"SMS(1) >>> ERROR ---> wiersz pomini\xEAty: id nie jest liczb\xB9; popraw "
                  "skrypt listy"},
                 {},
                 2}),
    [](const testing::TestParamInfo<ListCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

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

TEST(SmsListHandling, ThreeErrorsSlowPollingDownAndAGoodAnswerBringsItBack) {
    RecordingHost host;
    host.Connect({1});
    SeenSmsIdSet seen;
    ListPollErrorCount errors;
    EXPECT_FALSE(errors.FieldRed());
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(HandleSmsList("error", seen, errors, host),
                  i == 3 ? ListPollChange::Slowed : ListPollChange::None);
        EXPECT_EQ(errors.Count(), std::min(i, 10));
        EXPECT_TRUE(errors.FieldRed());
        EXPECT_EQ(errors.Slowed(), i >= 3);
    }
    // The first good answer is handled and resets everything at once.
    EXPECT_EQ(HandleSmsList("1;1;0;0;600100200;Hi", seen, errors, host), ListPollChange::Back);
    EXPECT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(errors.Count(), 0);
    EXPECT_FALSE(errors.FieldRed());
    EXPECT_EQ(HandleSmsList("", seen, errors, host), ListPollChange::None);
    // Two errors and a good answer: the count starts again, the pace never
    // changed.
    HandleSmsList("error", seen, errors, host);
    HandleSmsList("error", seen, errors, host);
    EXPECT_EQ(HandleSmsList("", seen, errors, host), ListPollChange::None);
    EXPECT_EQ(errors.Count(), 0);
}

TEST(SmsListHandling, PastTheLimitOnlyTheOldestIdsGo) {
    SeenSmsIdSet seen;
    for (std::size_t id = 1; id <= SeenSmsIdSet::kMaxIds + 2; ++id)
        seen.Remember(std::to_string(id));
    EXPECT_EQ(seen.Size(), SeenSmsIdSet::kMaxIds);
    EXPECT_FALSE(seen.Contains("1"));
    EXPECT_FALSE(seen.Contains("2"));
    EXPECT_TRUE(seen.Contains("3"));
    EXPECT_TRUE(seen.Contains(std::to_string(SeenSmsIdSet::kMaxIds + 2)));
}

TEST(SmsListHandling, SeenIdsSurviveTheirTextFormInOrder) {
    SeenSmsIdSet seen;
    for (const char* id : {"7", "07", "a1", "-5"})
        seen.Remember(id);
    EXPECT_EQ(seen.ToText(), "7\n07\na1\n-5\n");
    SeenSmsIdSet back = SeenSmsIdSet::FromText("7\r\n07\n\n a1 \r-5");
    EXPECT_EQ(back.ToText(), seen.ToText());
    EXPECT_TRUE(back.Contains("A1"));
}

TEST(SmsListHandling, TheNewIdIsKeptBeforeTheSmsIsHandedOver) {
    struct Host : RecordingHost {
        std::vector<std::string> keptAtSend;
        std::string kept;
        void SeenIdsChanged(const SeenSmsIdSet& ids) override { kept = ids.ToText(); }
        void SendThroughDevice(int device, const ListedSms& sms) override {
            keptAtSend.push_back(kept);
            RecordingHost::SendThroughDevice(device, sms);
        }
    } host;
    host.Connect({1});
    SeenSmsIdSet seen;
    ListPollErrorCount errors;
    HandleSmsList("4;1;0;0;600100200;A\n5;1;0;0;600100200;B", seen, errors, host);
    EXPECT_EQ(host.keptAtSend, (std::vector<std::string>{"4\n", "4\n5\n"}));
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
        int sentTo;   // 0: nothing sent
        bool refused; // named as refused, its reason with it
    } cases[] = {
        {"DeviceOne", {1}, {}, 1, "600100200", "Hi", 1, false},
        {"ZeroPicksFirstConnected", {3}, {1, 2}, 0, "600100200", "Hi", 3, false},
        {"ZeroWithNoneConnected", {}, {1}, 0, "600100200", "Hi", 0, false},
        // Active but not connected: handed over, the component reports it.
        {"ActiveNotConnected", {}, {2}, 2, "600100200", "Hi", 2, false},
        // Its id is kept: without a word it would be lost unheard of.
        {"NotActive", {1}, {}, 2, " 600 100 200", "Hi", 0, true},
        {"BelowZero", {1}, {}, -1, "600100200", "Hi", 0, false},
        {"AboveThree", {1}, {}, 4, "600100200", "Hi", 0, false},
        {"BlankNumber", {1}, {}, 1, " \t", "Hi", 0, false},
        {"OnlyControlsOnceCleaned", {1}, {}, 1, "\x01-\x01", "Hi", 0, false},
        {"BlankText", {1}, {}, 1, "600100200", "\r\n ", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        for (const int device : c.connected)
            host.Connect({device});
        for (const int device : c.activeOnly)
            host.active.at(device) = true;
        SendListedSMS(host, c.device, c.number, c.text, false, false, "77");
        if (c.refused)
            EXPECT_EQ(
                host.refused,
                std::vector<std::string>{
                    "2;77;600100200;" +
                    Utf8ToCp1250("modem wyłączony; włącz go i dodaj SMS do listy z nowym id")});
        else
            EXPECT_TRUE(host.refused.empty());
        if (c.sentTo == 0) {
            EXPECT_TRUE(host.sent.empty());
        } else {
            ASSERT_EQ(host.sent.size(), 1u);
            EXPECT_EQ(host.sent[0].device, c.sentTo);
        }
    }
}

TEST(SendListedSms, NumberIsCleanedTheTextGoesUntrimmed) {
    RecordingHost host;
    host.Connect({1});
    SendListedSMS(host, 1, " 600100200 ", " Hi\r\n", true, true);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].sms.number, "600100200");
    EXPECT_EQ(host.sent[0].sms.text, " Hi\r\n");
    EXPECT_TRUE(host.sent[0].sms.polishLetters);
    EXPECT_TRUE(host.sent[0].sms.flash);
}

TEST(SendListedSms, CleanNumberDropsSeparatorsAndTurnsDoubleZeroIntoPlus) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"601 234 567", "601234567"},
        {"+48 (601) 234-568", "+48601234568"},
        {"0048 [601]/234.569", "+48601234569"},
        {"00", "+"},
        {"0 048", "+48"}, // the blank goes first
        {"600100200", "600100200"},
        // What is not a separator stays, for the encoder to refuse.
        {"600x100", "600x100"},
        {"+48+600", "+48+600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CleanListNumber(c.in), c.out);
    }
}

} // namespace
// A UTF-8 list: the fields are read as usual, the text goes on whole in 16
// bits, and the call log and the number get what code page 1250 holds.
TEST(SmsListUtf8, TextGoesOnWholeAndTheLogInTheCodePage) {
    RecordingHost host;
    host.Connect({1, 2});
    SeenSmsIdSet seen;
    ListPollErrorCount errors;
    HandleSmsList("\xEF\xBB\xBF"
                  "5;1;1;0; 600 100 200 ;  Привіт 🙂 Zażółć  \r\n"
                  "6;2;0;1;600;Zaż\xC5\r\n"
                  "x;1;0;0;600;Пр\r\n",
                  seen, errors, host, true);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0].device, 1);
    EXPECT_EQ(host.sent[0].sms.number, "600100200");
    EXPECT_EQ(host.sent[0].sms.text16, u"Привіт 🙂 Zażółć");
    EXPECT_EQ(host.sent[0].sms.text, Utf8ToCp1250("?????? ???? Zażółć"));
    EXPECT_EQ(host.sent[0].sms.id, "5");
    EXPECT_TRUE(host.sent[0].sms.flash);
    EXPECT_FALSE(host.sent[0].sms.polishLetters);
    // A broken sequence is one replacement character; the rest stays.
    EXPECT_EQ(host.sent[1].sms.text16, u"Zaż\uFFFD");
    EXPECT_TRUE(host.sent[1].sms.polishLetters);
    ASSERT_EQ(host.log.size(), 3u);
    EXPECT_EQ(host.log[0], Utf8ToCp1250("SMS(1) >>> 5;1;1;0; 600 100 200 ;  ?????? ???? Zażółć  "));
    EXPECT_EQ(host.log[2].substr(0, 25), "SMS(3) >>> x;1;0;0;600;??");

    // The default list (code page 1250) hands on no 16-bit text.
    RecordingHost plain;
    plain.Connect({1});
    SeenSmsIdSet plainSeen;
    HandleSmsList(Utf8ToCp1250("7;1;0;1;600;Zażółć"), plainSeen, errors, plain);
    ASSERT_EQ(plain.sent.size(), 1u);
    EXPECT_EQ(plain.sent[0].sms.text, Utf8ToCp1250("Zażółć"));
    EXPECT_TRUE(plain.sent[0].sms.text16.empty());
}

// ---- an answer taken a slice at a time --------------------------------------

// Slices that each end at once (a deadline already past) must read the
// answer exactly as one pass does: the same lines, positions and SMS.
TEST(ListAnswerTakeSlices, SlicesReadTheAnswerAsOnePassDoes) {
    std::string answer = "\xEF\xBB\xBF";
    for (int i = 1; i <= 100; ++i)
        answer += std::to_string(i) + ";1;0;0;600100200;T" + std::to_string(i) +
                  (i % 3 == 0   ? "\r\n"
                   : i % 3 == 1 ? "\n"
                                : "\r");
    answer += "\r\n50;1;0;0;600100200;again\nbad line\n";
    RecordingHost whole;
    whole.Connect({1});
    SeenSmsIdSet wholeSeen;
    ListPollErrorCount errors;
    HandleSmsList(answer, wholeSeen, errors, whole);

    RecordingHost sliced;
    sliced.Connect({1});
    SeenSmsIdSet slicedSeen;
    ListAnswerTake take{std::string(ListAnswerBody(answer)), false};
    int slices = 0;
    while (take.TakeSlice(slicedSeen, sliced, ListAnswerTake::Clock::time_point::min()))
        ++slices;
    EXPECT_GT(slices, 1);
    EXPECT_TRUE(take.Done());
    EXPECT_EQ(sliced.log, whole.log);
    ASSERT_EQ(sliced.sent.size(), 100u);
    EXPECT_EQ(sliced.sent.back().sms.text, "T100");
    EXPECT_EQ(take.NewTaken(), 100u);
    EXPECT_FALSE(take.StoppedAtLimit());
}

// A list longer than the bound is taken over several answers, each new id
// once, in the list's order.
TEST(ListAnswerTakeSlices, AtMostMaxNewFromOneAnswerTheRestFromTheNext) {
    const std::string answer = "1;1;0;0;600;A\n2;1;0;0;600;B\n-1;1;0;0;x;y\n3;1;0;0;600;C\n"
                               "4;1;0;0;600;D\n5;1;0;0;600;E";
    RecordingHost host;
    host.Connect({1});
    SeenSmsIdSet seen;
    const std::vector<std::vector<std::string>> expected = {{"A", "B"}, {"C", "D"}, {"E"}};
    for (const auto& texts : expected) {
        const std::size_t before = host.sent.size();
        ListAnswerTake take{answer, false, 2};
        take.TakeSlice(seen, host, ListAnswerTake::Clock::time_point::max());
        std::vector<std::string> got;
        for (std::size_t i = before; i < host.sent.size(); ++i)
            got.push_back(host.sent[i].sms.text);
        EXPECT_EQ(got, texts);
        EXPECT_EQ(take.StoppedAtLimit(), texts.size() == 2 && texts[0] != "E") << texts[0];
    }
}

} // namespace celloblip
