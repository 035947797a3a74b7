// The AT reply reader as a table: each row is what a device sends while a
// command (or none) is in flight, and the events it must give, whole and
// split at every byte.
#include "at_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace celloblip;

namespace {

std::string Describe(const AtEvent& e) {
    switch (e.kind) {
    case AtEvent::Kind::Echo:
        return "E:" + e.line;
    case AtEvent::Kind::Information:
        return "I:" + e.line + (e.withPdu ? "|" + e.pdu : "");
    case AtEvent::Kind::Final:
        return "F:" + FinalResultText(e.final);
    case AtEvent::Kind::Prompt:
        return "P";
    case AtEvent::Kind::Unsolicited:
        return std::string(e.result ? "U:" : "u:") + e.line + (e.withPdu ? "|" + e.pdu : "");
    case AtEvent::Kind::Overflow:
        return "O";
    }
    return "?";
}

struct Command {
    const char* echo; // nullptr: no command in flight
    std::vector<std::string> expected;
    bool prompt;
};

// Feeds the pieces as a port would hand them over; after a final result the
// rest is read with no command in flight.
std::vector<std::string> Read(const Command& command, const std::vector<std::string>& pieces,
                              bool flush) {
    AtReader reader;
    if (command.echo) reader.Begin(command.echo, command.expected, command.prompt);
    std::vector<AtEvent> events;
    for (const std::string& piece : pieces) {
        std::string_view rest = piece;
        while (!rest.empty())
            rest.remove_prefix(reader.Feed(rest, events));
    }
    if (flush) reader.Flush(events);
    std::vector<std::string> out;
    for (const AtEvent& e : events)
        out.push_back(Describe(e));
    return out;
}

struct Row {
    const char* name;
    Command command;
    std::string bytes;
    std::vector<std::string> events;
};

const std::string kPdu = "07914806010013F0040B918406214365F700004250214105008002C834";

std::vector<Row> Rows() {
    const Command csq{"AT+CSQ", {"+CSQ:"}, false};
    const Command none{nullptr, {}, false};
    return {
        {"Ok",
         csq,
         "AT+CSQ\r\r\n+CSQ: 20,0\r\n\r\nOK\r\n",
         {"E:AT+CSQ", "I:", "I:+CSQ: 20,0", "I:", "F:OK"}},
        {"Error", csq, "\r\nERROR\r\n", {"I:", "F:ERROR"}},
        {"CmsError", csq, "\r\n+CMS ERROR: 500\r\n", {"I:", "F:+CMS ERROR: 500"}},
        {"CmeError", csq, "\r\n+CME ERROR: 10\r\n", {"I:", "F:+CME ERROR: 10"}},
        {"CmeErrorInWords", csq, "\r\n+CME ERROR: SIM busy\r\n", {"I:", "F:+CME ERROR: ?"}},
        {"CmsWithoutBlank", csq, "+CMS ERROR:304\n", {"F:+CMS ERROR: 304"}},
        {"NoCarrier", {"ATD601;", {}, false}, "NO CARRIER\r\n", {"F:NO CARRIER"}},
        {"Busy", {"ATD601;", {}, false}, "BUSY\r\n", {"F:BUSY"}},
        {"NoAnswer", {"ATD601;", {}, false}, "NO ANSWER\r\n", {"F:NO ANSWER"}},
        {"NoDialtone", {"ATD601;", {}, false}, "NO DIALTONE\r\n", {"F:NO DIALTONE"}},
        {"Connect", {"ATD601", {}, false}, "CONNECT 9600\r\n", {"F:CONNECT"}},
        {"LoneLineEnds", csq, "+CSQ: 9,9\rOK\n", {"I:+CSQ: 9,9", "F:OK"}},
        // The letters of a result inside another line end nothing.
        {"ResultWordsInALine",
         {"ATI3", {}, false},
         "MODEL OK 2\r\nERROR 5\r\nOK\r\n",
         {"I:MODEL OK 2", "I:ERROR 5", "F:OK"}},
        {"Prompt",
         {"AT+CMGS=23", {"+CMGS:"}, true},
         "AT+CMGS=23\r\r\n> ",
         {"E:AT+CMGS=23", "I:", "P"}},
        {"NoPromptWithoutAsking", csq, "> x\r\nOK\r\n", {"I:> x", "F:OK"}},
        {"PromptRefused",
         {"AT+CMGS=23", {"+CMGS:"}, true},
         "\r\n+CME ERROR: 515\r\n",
         {"I:", "F:+CME ERROR: 515"}},
        {"Listing",
         {"AT+CMGL=4", {"+CMGL:"}, false},
         "\r\n+CMGL: 1,0,,23\r\n" + kPdu + "\r\n+CMGL: 2,1,,23\r\n" + kPdu + "\r\n\r\nOK\r\n",
         {"I:", "I:+CMGL: 1,0,,23|" + kPdu, "I:+CMGL: 2,1,,23|" + kPdu, "I:", "F:OK"}},
        {"ReadReply",
         {"AT+CMGR=3", {"+CMGR:"}, false},
         "\r\n+CMGR: 0,,23\r\n" + kPdu + "\r\nOK\r\n",
         {"I:", "I:+CMGR: 0,,23|" + kPdu, "F:OK"}},
        {"HeaderWithoutItsPdu",
         {"AT+CMGR=3", {"+CMGR:"}, false},
         "+CMGR: 0,,23\r\nOK\r\n",
         {"I:+CMGR: 0,,23|", "F:OK"}},
        {"RingInPlaceOfThePdu",
         {"AT+CMGR=3", {"+CMGR:"}, false},
         "+CMGR: 0,,23\r\nRING\r\nOK\r\n",
         {"I:+CMGR: 0,,23|", "U:RING", "F:OK"}},
        // Unsolicited results in the middle of replies, whatever is in flight.
        {"RingInAReply",
         csq,
         "\r\nRING\r\n\r\n+CLIP: \"601\",129\r\n+CSQ: 20,0\r\nOK\r\n",
         {"I:", "U:RING", "I:", "U:+CLIP: \"601\",129", "I:+CSQ: 20,0", "F:OK"}},
        {"NoticeInAListing",
         {"AT+CMGL=4", {"+CMGL:"}, false},
         "+CMGL: 1,0,,23\r\n" + kPdu + "\r\n+CMTI: \"SM\",3\r\nOK\r\n",
         {"I:+CMGL: 1,0,,23|" + kPdu, "U:+CMTI: \"SM\",3", "F:OK"}},
        {"DeliveryInAReply",
         csq,
         "+CMT: ,23\r\n" + kPdu + "\r\n+CSQ: 1,1\r\nOK\r\n",
         {"U:+CMT: ,23|" + kPdu, "I:+CSQ: 1,1", "F:OK"}},
        {"ExpectedPrefixIsTheReply",
         {"AT+CLIP?", {"+CLIP:"}, false},
         "+CLIP: 1,1\r\nOK\r\n",
         {"I:+CLIP: 1,1", "F:OK"}},
        // Exact prefixes: no substring match.
        {"PrefixInsideALine", csq, "NAME +CDS: x\r\nOK\r\n", {"I:NAME +CDS: x", "F:OK"}},
        // What follows the final result is no longer the command's.
        {"AfterTheFinal", csq, "OK\r\n+CMTI: \"ME\",1\r\n", {"F:OK", "U:+CMTI: \"ME\",1"}},
        // With no command in flight every line comes unasked.
        {"Idle",
         none,
         "\r\n+CMTI: \"SM\",1\r\n\r\nGARBAGE\r\nOK\r\n",
         {"U:+CMTI: \"SM\",1", "u:GARBAGE", "u:OK"}},
        {"IdleDeliveries",
         none,
         "\r\n+CMT: ,23\r\n" + kPdu + "\r\n\r\n+CDS: 25\r\n" + kPdu + "\r\n",
         {"U:+CMT: ,23|" + kPdu, "U:+CDS: 25|" + kPdu}},
        {"IdleCallIndicators",
         none,
         "+CIEV: 1,1\r\n+CRING: VOICE\r\n",
         {"U:+CIEV: 1,1", "U:+CRING: VOICE"}},
        // Each header keeps to itself: one that lost its PDU line leaves the
        // next header a header.
        {"ListingEntryWithoutItsPdu",
         {"AT+CMGL=4", {"+CMGL:"}, false},
         "+CMGL: 1,0,,23\r\n+CMGL: 2,1,,23\r\n" + kPdu + "\r\nOK\r\n",
         {"I:+CMGL: 1,0,,23|", "I:+CMGL: 2,1,,23|" + kPdu, "F:OK"}},
        // A line that is no PDU stands where the PDU belongs: its reader judges it.
        {"ListingEntryWithText",
         {"AT+CMGL=4", {"+CMGL:"}, false},
         "+CMGL: 3,0,,23\r\nnot a pdu\r\n+CMGL: 4,0,,23\r\n" + kPdu + "\r\nOK\r\n",
         {"I:+CMGL: 3,0,,23|not a pdu", "I:+CMGL: 4,0,,23|" + kPdu, "F:OK"}},
        // An identity text that itself says "OK": the reader ends the command
        // there, the real final result follows unasked for the worker to join.
        {"IdentityTextOk", {"ATI2", {}, false}, "\r\nOK\r\n\r\nOK\r\n", {"I:", "F:OK", "u:OK"}},
        // Start-up lines that come unasked; asked, "+CPIN:" is the reply.
        {"StartUpLines",
         none,
         "\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n\r\nCall Ready\r\n\r\nSMS "
         "Ready\r\n^SYSSTART\r\n+QIND: SMS DONE\r\n",
         {"U:RDY", "U:+CFUN: 1", "U:+CPIN: READY", "U:Call Ready", "U:SMS Ready", "U:^SYSSTART",
          "U:+QIND: SMS DONE"}},
        {"SimStateAsked",
         {"AT+CPIN?", {"+CPIN:"}, false},
         "\r\n+CPIN: READY\r\n\r\nOK\r\n",
         {"I:", "I:+CPIN: READY", "I:", "F:OK"}},
    };
}

} // namespace

TEST(AtReader, EveryRowWholeAndSplitAtEveryByte) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Read(row.command, {row.bytes}, false), row.events);
        for (std::size_t cut = 1; cut < row.bytes.size(); ++cut) {
            SCOPED_TRACE(cut);
            ASSERT_EQ(Read(row.command, {row.bytes.substr(0, cut), row.bytes.substr(cut)}, false),
                      row.events);
        }
        std::vector<std::string> bytes;
        for (const char c : row.bytes)
            bytes.emplace_back(1, c);
        EXPECT_EQ(Read(row.command, bytes, false), row.events);
    }
}

// What a read may act on: no line half come, no header without its PDU line.
TEST(AtReader, CompleteOnlyWithWholeLinesAndPdus) {
    const struct {
        std::string text;
        bool complete;
        bool awaitsPdu;
    } cases[] = {
        {"\r\nOK\r\n", true, false},
        {"\r\nOK", false, false},
        {"\r\n+CMT: \"BOOK ERROR\",23\r\n", false, true},
        {"\r\n+CMT: \"OK SHOP\",23\r\n0791", false, true},
        {"\r\n+CMT: \"OK SHOP\",23\r\n07914806\r\n", true, false},
        {"\r\n+CDS: 25\r\n\r\n", false, true},
        {"\r\n+CDS: 25", false, true}, // its own line is still on its way
        {"\r\n+CM", false, false},
        {"\r\n+CMTI: \"SM\",3\r\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AtReader reader;
        std::vector<AtEvent> events;
        reader.Feed(c.text, events);
        EXPECT_EQ(reader.Complete(), c.complete);
        EXPECT_EQ(reader.AwaitsPdu(), c.awaitsPdu);
    }
}

// Silence takes a line as it is and lets a header go without its PDU.
TEST(AtReader, FlushTakesWhatSilenceLeft) {
    EXPECT_EQ(Read({"AT+CSQ", {"+CSQ:"}, false}, {"+CSQ: 5,0\r\nOK"}, true),
              (std::vector<std::string>{"I:+CSQ: 5,0", "F:OK"}));
    EXPECT_EQ(Read({nullptr, {}, false}, {"+CMT: ,23\r\n"}, true),
              (std::vector<std::string>{"U:+CMT: ,23|"}));
}

// A line without an end cannot take memory without bound; the next line is
// read as usual.
TEST(AtReader, OverlongLineIsDroppedAndReadingGoesOn) {
    AtReader reader;
    reader.Begin("AT+CSQ", {"+CSQ:"});
    std::vector<AtEvent> events;
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 5; ++i)
        reader.Feed(chunk, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AtEvent::Kind::Overflow);
    reader.Feed("yyy\r\n+CSQ: 1,1\r\nOK\r\n", events);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].line, "+CSQ: 1,1");
    EXPECT_EQ(events[2].final.kind, AtFinal::Ok);
}

TEST(AtReader, FinalResultCodes) {
    const struct {
        const char* line;
        AtFinal kind;
        int code;
    } cases[] = {
        {"OK", AtFinal::Ok, -1},
        {" OK ", AtFinal::Ok, -1},
        {"OK SHOP", AtFinal::None, -1},
        {"+CMS ERROR: 500", AtFinal::CmsError, 500},
        {"+CME ERROR: 3", AtFinal::CmeError, 3},
        {"+CME ERROR: x", AtFinal::CmeError, -1},
        {"CONNECTED", AtFinal::None, -1},
        {"CONNECT", AtFinal::Connect, -1},
        {"ERRORS", AtFinal::None, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const FinalResult result = ReadFinalResult(c.line);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.code, c.code);
    }
}
