// DecodeReceivedPdu: every field of one decode, against PDUs written out by
// hand (not made with our encoder), and the older readers kept in step.
#include "charsets.h"
#include "codec_errors.h"
#include "cp1250.h"
#include "datetime.h"
#include "sms_pdu.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace celloblip;

namespace {

TDateTime Stamp(int y, int mo, int d, int h, int mi, int s) {
    return EncodeDateTime(DateTimeParts{y, mo, d, h, mi, s, 0});
}

struct ReceivedCase {
    const char* name;
    std::string pdu;
    ReceivedPduKind kind;
    std::string address;
    std::string text; // UTF-8 here, code page 1250 in the record
    std::optional<TDateTime> timeStamp;
    bool hasHeader;
    ConcatInfo concat;
    uint8_t messageReference;
    uint8_t status;
    bool damaged;
    std::vector<std::string> pduErrors; // fields named by "PDU ERROR (...)"
};

void PrintTo(const ReceivedCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceivedPduTest : public ::testing::TestWithParam<ReceivedCase> {};

TEST_P(ReceivedPduTest, DecodesEveryFieldOnce) {
    const ReceivedCase& c = GetParam();
    std::vector<std::string> messages;
    SetPduMessageHook([&messages](const std::string& m) { messages.push_back(m); });
    // A reused record must not keep anything of the message before.
    ReceivedPdu record;
    DecodeReceivedPdu("07918406010013F0440B918406214365F7000442101021000040"
                      "0C050003FF0201616263646566",
                      record);
    messages.clear();
    DecodeReceivedPdu(c.pdu, record);
    SetPduMessageHook(nullptr);

    EXPECT_EQ(record.kind, c.kind);
    EXPECT_EQ(record.address, Utf8ToCp1250(c.address));
    EXPECT_EQ(record.text, Utf8ToCp1250(c.text));
    ASSERT_EQ(record.timeStamp.has_value(), c.timeStamp.has_value());
    if (c.timeStamp) {
        EXPECT_NEAR(*record.timeStamp, *c.timeStamp, 1e-9);
    }
    EXPECT_EQ(record.hasHeader, c.hasHeader);
    EXPECT_EQ(record.concat.reference, c.concat.reference);
    EXPECT_EQ(record.concat.total, c.concat.total);
    EXPECT_EQ(record.concat.sequence, c.concat.sequence);
    EXPECT_EQ(record.messageReference, c.messageReference);
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.damaged, c.damaged);
    ASSERT_EQ(messages.size(), c.pduErrors.size());
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i], "PDU ERROR (" + c.pduErrors[i] + "): " + c.pdu);

    // The readers the engine used before give the same answers.
    if (c.kind == ReceivedPduKind::Deliver) {
        SetPduMessageHook([](const std::string&) {});
        TSMS sms;
        sms.ParsePdu(c.pdu);
        SetPduMessageHook(nullptr);
        EXPECT_EQ(sms.GetSender(), record.address);
        EXPECT_EQ(Utf16ToCp1250(sms.GetText()), record.text);
        EXPECT_EQ(sms.HasHeader, record.hasHeader);
        if (c.timeStamp) {
            EXPECT_DOUBLE_EQ(sms.GetTimeStamp(), *record.timeStamp);
        } else {
            EXPECT_THROW(sms.GetTimeStamp(), ConvertError);
        }
        const ConcatInfo concat = GetConcatInfo(c.pdu);
        EXPECT_EQ(concat.reference, record.concat.reference);
        EXPECT_EQ(concat.total, record.concat.total);
        EXPECT_EQ(concat.sequence, record.concat.sequence);
    } else if (c.kind == ReceivedPduKind::StatusReport && !c.damaged) {
        TSmsPdu old;
        DecodeSmsPdu(true, c.pdu, old);
        EXPECT_EQ(old.Kind, pkStatusReport);
        EXPECT_EQ(old.Address, record.address);
        EXPECT_EQ(old.MessageReference, record.messageReference);
        EXPECT_EQ(old.Status, record.status);
        EXPECT_DOUBLE_EQ(old.TimeStamp, *record.timeStamp);
    }
}

constexpr auto kDeliver = ReceivedPduKind::Deliver;
const ConcatInfo kNoParts{};

INSTANTIATE_TEST_SUITE_P(
    Pdus, ReceivedPduTest,
    ::testing::Values(
        // The widely published "hellohello" example: sender of type C8
        // (subscriber number, no "+"), year 99 read as 2099 as sent.
        ReceivedCase{"PublishedHelloHello",
                     "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37",
                     kDeliver,
                     "27838890001",
                     "hellohello",
                     Stamp(2099, 3, 29, 15, 16, 59),
                     false,
                     kNoParts,
                     0,
                     0,
                     false,
                     {}},
        // A handset's 7-bit text ending in "@": TP-UDL 8 in 7 octets, the
        // last septet a real "@", not fill.
        ReceivedCase{"TrailingAtKept",
                     "07918406010013F0040B918406214365F700004230109003008008C3309B0D6A9701",
                     kDeliver,
                     "+48601234567",
                     "Call me@",
                     Stamp(2024, 3, 1, 9, 30, 0),
                     false,
                     kNoParts,
                     0,
                     0,
                     false,
                     {}},
        // "abc@@@@": seven septets, four of them zero, in seven octets.
        ReceivedCase{"RunOfAtSignsKept",
                     "07918406010013F0040B918406214365F70000423010900300800761F11800000000",
                     kDeliver,
                     "+48601234567",
                     "abc@@@@",
                     Stamp(2024, 3, 1, 9, 30, 0),
                     false,
                     kNoParts,
                     0,
                     0,
                     false,
                     {}},
        // Seven characters padded to eight with a CR, as TS 23.038 6.1.2.3.1
        // asks of a sender: the CR is padding, not a line break.
        ReceivedCase{"CarriageReturnPaddingDropped",
                     "07918406010013F0040B918406214365F700004230109003008008C3309B0D6A971B",
                     kDeliver,
                     "+48601234567",
                     "Call me",
                     Stamp(2024, 3, 1, 9, 30, 0),
                     false,
                     kNoParts,
                     0,
                     0,
                     false,
                     {}},
        // Android phone, UCS-2 with two emoji (surrogate pairs): each is
        // one "?", the text after them stays.
        ReceivedCase{"EmojiBecomeQuestionMarks",
                     "07918497908952F0040B918415325476F800084260410251038014004800690020D83DDE00"
                     "D83DDC4D0020006F006B",
                     kDeliver,
                     "+48512345678",
                     "Hi ?? ok",
                     Stamp(2024, 6, 14, 20, 15, 30),
                     false,
                     kNoParts,
                     0,
                     0,
                     false,
                     {}},
        // UCS-2 part with a 16-bit reference (UDHL 06, element 08): the text
        // starts seven octets in, half-way through a UCS-2 unit.
        ReceivedCase{"Ucs2SixteenBitReference",
                     "07918497908952F0440B918415325476F800084260410261008013060804BEEF0201005A00"
                     "61017C00F301420107",
                     kDeliver,
                     "+48512345678",
                     "Zażółć",
                     Stamp(2024, 6, 14, 20, 16, 0),
                     true,
                     ConcatInfo{0xBEEF, 2, 1},
                     0,
                     0,
                     false,
                     {}},
        // Older Siemens handset on a German network: 7-bit, 16-bit
        // reference, eight header septets without fill bits.
        ReceivedCase{"SevenBitSixteenBitReference",
                     "0791947122723033440C9194711232547600008050714130008011060804BEEF0202D4729A"
                     "0DD2DFCB69",
                     kDeliver,
                     "+491721234567",
                     "Teil zwei",
                     Stamp(2008, 5, 17, 14, 3, 0),
                     true,
                     ConcatInfo{0xBEEF, 2, 2},
                     0,
                     0,
                     false,
                     {}},
        // 8-bit reference (050003) with one fill bit, text ending in "@".
        ReceivedCase{"SevenBitEightBitReference",
                     "07918406010013F0440B918406214365F70000423010901300800F050003A702018661361B"
                     "D42E0300",
                     kDeliver,
                     "+48601234567",
                     "Call me@",
                     Stamp(2024, 3, 1, 9, 31, 0),
                     true,
                     ConcatInfo{0xA7, 2, 1},
                     0,
                     0,
                     false,
                     {}},
        // A phone's vCard over port 9204 in 8-bit data: the port element
        // (05) stands before the concatenation element.
        ReceivedCase{"PortElementBeforeConcatenation",
                     "07918406010013F0440B918406214365F7000442301090230080170B050423F40000000359"
                     "0201424547494E3A5643415244",
                     kDeliver,
                     "+48601234567",
                     "BEGIN:VCARD",
                     Stamp(2024, 3, 1, 9, 32, 0),
                     true,
                     ConcatInfo{0x59, 2, 1},
                     0,
                     0,
                     false,
                     {}},
        // Turkish handset: a national language shift element (24) first,
        // nine header octets and five fill bits before the 7-bit text.
        ReceivedCase{"LanguageShiftBeforeConcatenation",
                     "07919045000000F0440C9109351232547600004230109033002118082401010003710303A0"
                     "5996A3C3E230885C77E7C3",
                     kDeliver,
                     "+905321234567",
                     "Merhaba dunya",
                     Stamp(2024, 3, 1, 9, 33, 0),
                     true,
                     ConcatInfo{0x71, 3, 3},
                     0,
                     0,
                     false,
                     {}},
        // Month 13 in TP-SCTS: no time, the rest is read.
        ReceivedCase{"ImpossibleMonthGivesNoTime",
                     "07918406010013F0040B918406214365F700004231102100004002C834",
                     kDeliver,
                     "+48601234567",
                     "Hi",
                     std::nullopt,
                     false,
                     kNoParts,
                     0,
                     0,
                     false,
                     {}},
        // An element whose length runs past the header: no part
        // information, the text after UDHL + 1 octets still read.
        ReceivedCase{"ElementPastTheHeader",
                     "07918406010013F0440B918406214365F700004230109043008011050007A70201E6F4349B"
                     "0D4297E565",
                     kDeliver,
                     "+48601234567",
                     "still here",
                     Stamp(2024, 3, 1, 9, 34, 0),
                     true,
                     kNoParts,
                     0,
                     0,
                     false,
                     {}},
        // Part number 0: ignored, as TS 23.040 9.2.3.24.1 asks.
        ReceivedCase{"PartNumberZeroIgnored",
                     "07918406010013F0440B918406214365F70008423010905300800A050003A70300006F006B",
                     kDeliver,
                     "+48601234567",
                     "ok",
                     Stamp(2024, 3, 1, 9, 35, 0),
                     true,
                     kNoParts,
                     0,
                     0,
                     false,
                     {}},
        // A header longer than the user data: nothing to read.
        ReceivedCase{"HeaderLongerThanUserData",
                     "07918406010013F0440B918406214365F700044210102100004005FF00034869",
                     kDeliver,
                     "+48601234567",
                     "(Decoding Error)",
                     Stamp(2024, 1, 1, 12, 0, 0),
                     true,
                     kNoParts,
                     0,
                     0,
                     true,
                     {}},
        // Network status report: delivery failed (TP-ST 46, validity
        // expired), stamp +02:00 turned to UTC+1.
        ReceivedCase{"StatusReportFailed",
                     "07918406010013F0067F0B918415325476F8426041026100804260410271008046",
                     ReceivedPduKind::StatusReport,
                     "48512345678",
                     "",
                     Stamp(2024, 6, 14, 19, 16, 0),
                     false,
                     kNoParts,
                     0x7F,
                     0x46,
                     false,
                     {}},
        // A status report cut before TP-ST.
        ReceivedCase{"StatusReportCut",
                     "07918406010013F0067F0B918415325476F842604102610080",
                     ReceivedPduKind::StatusReport,
                     "48512345678",
                     "",
                     Stamp(2024, 6, 14, 19, 16, 0),
                     false,
                     kNoParts,
                     0x7F,
                     0,
                     true,
                     {}},
        // A sent message stored in the device (SUBMIT) is not a received one.
        ReceivedCase{"StoredSubmitIsOther",
                     "0011000B918406214365F70000AD02C834",
                     ReceivedPduKind::Other,
                     "",
                     "",
                     std::nullopt,
                     false,
                     kNoParts,
                     0,
                     0,
                     false,
                     {}},
        // Nothing readable: the marker text, and every field named once.
        ReceivedCase{"NotHexAtAll",
                     "ZZ",
                     kDeliver,
                     "",
                     "(Decoding Error)",
                     std::nullopt,
                     false,
                     kNoParts,
                     0,
                     0,
                     true,
                     {"SMSCLen", "PDUType", "SenderLen", "TPDCS"}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A DELIVER in 7-bit from +48512345678 whose user data is `ud` (hex), UDL
// `septets`, with a header when `header`.
std::string Deliver7Bit(const std::string& ud, int septets, bool header = false) {
    char udl[3];
    std::snprintf(udl, sizeof udl, "%02X", septets);
    return std::string("07918497908952F0") + (header ? "44" : "04") +
           "0B918415325476F8000042604102510380" + udl + ud;
}

// The text a UTF-8 script gets: whole where the code page 1250 text is not.
TEST(ReceivedText16, KeepsWhatCodePage1250Loses) {
    const std::u16string braces = u"{x}€ a@";
    const struct {
        std::string name;
        std::string pdu;
        std::optional<std::u16string> text;
    } cases[] = {
        {"emoji stay whole",
         "07918497908952F0040B918415325476F800084260410251038014004800690020D83DDE00"
         "D83DDC4D0020006F006B",
         u"Hi \U0001F600\U0001F44D ok"},
        {"text after a 16-bit reference header",
         "07918497908952F0440B918415325476F800084260410261008013060804BEEF0201005A00"
         "61017C00F301420107",
         u"Zażółć"},
        {"a lone CR is a line break",
         "07918497908952F0040B918415325476F8000842604102510380060061000D0062", u"a\r\nb"},
        {"Greek capitals in 7-bit", Deliver7Bit(GsmHexEncode(u"ΔΦΓΛΩΠΨΣΘΞ Zaa"), 14),
         u"ΔΦΓΛΩΠΨΣΘΞ Zaa"},
        {"extension characters and a final @ in 7-bit",
         Deliver7Bit(GsmHexEncode(braces), GsmSeptetCount(braces)), braces},
        {"8-bit is left to the code page",
         "07918497908952F0040B918415325476F80004426041025103800261FF", std::nullopt},
        {"not a PDU", "ZZ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReceivedText16(c.pdu), c.text);
    }
}

// The one decode reads the 16-bit text and makes the code page 1250 text of
// it: the two agree wherever the code page has the character, and so does
// ReceivedText16 wherever it gives a text.
TEST(DecodeReceivedPdu, CodePage1250TextIsMadeFromTheSixteenBitText) {
    const struct {
        std::string name;
        std::string pdu;
        std::u16string text16;
        std::string text; // UTF-8 here
    } cases[] = {
        {"7-bit after a header with one fill bit",
         "07918406010013F0440B918406214365F700004230109043008014050003A702012092096883D286C39B14"
         "A802",
         u"ΔΦΓ {Zaa} Ω", "??? {Zaa} ?"},
        {"UCS-2 letters code page 1250 lacks",
         "07918406010013F0040B918406214365F70008423010904300800A04160443043A0020017C", u"Жук ż",
         "??? ż"},
        {"odd UCS-2 user data: the last octet is no character",
         "07918406010013F0040B918406214365F7000842301090430080050061006200", u"ab", "ab"},
        {"8-bit read as code page 1250 keeps it",
         "07918406010013F0040B918406214365F700044230109043008003E9F141", u"é?A", "é?A"},
        // TP-UDL names ten septets, seven octets hold eight: the zero last
        // septet cannot be told from fill bits, a CR there is a character.
        {"7-bit cut short: a zero septet filling the last octet is fill",
         "07918406010013F0040B918406214365F70000423010904300800A61F1985C369F01", u"abcdefg",
         "abcdefg"},
        {"7-bit cut short: a CR filling the last octet stays",
         "07918406010013F0040B918406214365F70000423010904300800A61F1985C369F1B", u"abcdefg\r\n",
         "abcdefg\r\n"},
    };
    ReceivedPdu record;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeReceivedPdu(c.pdu, record);
        EXPECT_FALSE(record.damaged);
        EXPECT_EQ(record.text16, c.text16);
        EXPECT_EQ(record.text, Utf8ToCp1250(c.text));
        EXPECT_EQ(ReceivedText16(c.pdu).value_or(record.text16), record.text16);
    }
}

// A 7-bit part of a joined message: its text starts after the header and
// the fill bits, and the 16-bit text agrees with the 8-bit one where code
// page 1250 holds the characters.
TEST(ReceivedText16, SevenBitPartAfterAHeaderAgreesWithTheDecoder) {
    TSMSD encoder;
    encoder.Number = "+48512345678";
    encoder.SetText(u"ΔΦΓ {Zaa} Ω");
    encoder.SetUserDataHeader("050003010201");
    const std::string submit = encoder.BuildSubmitPdu();
    EXPECT_EQ(ReceivedText16(submit), u"ΔΦΓ {Zaa} Ω");

    encoder.SetText(u"Zaa {b} ~");
    const std::string plain = encoder.BuildSubmitPdu();
    TSMS reader;
    reader.ParsePdu(plain);
    EXPECT_EQ(ReceivedText16(plain), reader.GetText());
}

} // namespace
