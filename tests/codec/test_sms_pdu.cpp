/*
 * Checks SMS PDUs in both directions against fixed hex strings. TSMSD builds SUBMIT PDUs, which
 * are compared with the expected hex and then read back by TSMS, so encoder and parser must agree.
 * DELIVER and malformed PDUs go through three readers: TSMS::ParsePdu with its getters,
 * GetConcatInfo on the raw string, and DecodeSmsPdu into a record. TSMS gives the time as sent and
 * keeps the "+" of a number, while DecodeSmsPdu turns the time into UTC+1 and drops the "+".
 * ParsePdu reports unreadable fields through a message hook, which PduMessages sets for the length
 * of a test.
 */
#include "codec_errors.h"
#include "cp1250.h"
#include "datetime.h"
#include "sms_pdu.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

using namespace celloblip;

namespace {

TDateTime Stamp(int y, int mo, int d, int h, int mi, int s) {
    return EncodeDateTime(DateTimeParts{y, mo, d, h, mi, s, 0});
}

// Captures the operator messages of ParsePdu for one test.
class PduMessages {
public:
    // The lambda holds this, so the object must not be copied or moved: messages would still go to
    // the first object, and the end of either one would take the hook away.
    PduMessages() {
        SetPduMessageHook([this](const std::string& m) { messages.push_back(m); });
    }
    // The body runs before the messages vector is destroyed, so the hook is gone while its target
    // still exists. It leaves no hook at all rather than the one set before, so two of these
    // objects must not overlap in time.
    ~PduMessages() { SetPduMessageHook(nullptr); }
    std::vector<std::string> messages;
};

} // namespace

// ---------------------------------------------------------------- SUBMIT

struct SubmitCase {
    // Becomes part of the gtest test name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::string number;
    std::u16string text;
    TSmsCoding coding; // applied after SetText
    // Hex with the length octet in front: in 0500030A0201 the 05 counts the five octets after it.
    // An empty string means no header, and SetUserDataHeader then returns false.
    std::string header;
    bool flash;
    bool statusReport;
    const char* pdu;
    // Octets after the SMSC part, the length that AT+CMGS takes. SevenBitPlain is 17 octets long
    // with its leading 00, so 16 here.
    int tpduLength;
};

// Test names instead of byte dumps in the output.
void PrintTo(const SubmitCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case runs the encoder first and the parser on its output, so one row covers both.
class BuildSubmitTest : public ::testing::TestWithParam<SubmitCase> {};

TEST_P(BuildSubmitTest, BuildsThePduAndReadsBackThroughTheDecoder) {
    const SubmitCase& c = GetParam();
    TSMSD encoder;
    encoder.Number = c.number;
    encoder.Flash = c.flash;
    encoder.StatusReport = c.statusReport;
    encoder.SetText(c.text);
    // Must come after SetText, which puts Coding back to smsCodingAuto; the other way round the
    // forced UCS-2 cases would be built with automatic coding.
    encoder.Coding = c.coding;
    EXPECT_EQ(encoder.SetUserDataHeader(c.header), !c.header.empty());
    const std::string pdu = encoder.BuildSubmitPdu();
    EXPECT_EQ(pdu, c.pdu);
    EXPECT_EQ(encoder.TpduLength, c.tpduLength);

    // A SUBMIT stored in the modem is read by the same decoder.
    PduMessages messages;
    TSMS reader;
    reader.ParsePdu(pdu);
    EXPECT_TRUE(reader.IsSubmit);
    // Counted in hex characters: the validity period is the single octet AD before the user data
    // length.
    EXPECT_EQ(reader.VpLength, 2);
    EXPECT_EQ(reader.TpduLength, c.tpduLength);
    EXPECT_EQ(reader.GetSender(), c.number);
    EXPECT_EQ(reader.GetText(), c.text);
    EXPECT_EQ(reader.UserDataHeader, c.header);
    // A SUBMIT carries no service centre time stamp, so the getter gives 0.0 here instead of
    // raising ConvertError.
    EXPECT_EQ(reader.GetTimeStamp(), 0.0);
    EXPECT_TRUE(messages.messages.empty());
}

// First octet 11 is SUBMIT (01) plus a relative validity period (10); a header adds 40 and a
// status report 20, hence 51 and 71. Flash adds 10 to the data coding, 08 becoming 18. "Hi" is 48
// 69 in septets: the low bit of 69 goes into the top of the first octet, 48 + 80 = C8, and the
// rest is 34. After a six-octet header one fill bit shifts the text, so it reads 90 69, and the
// length is 7 + 2 = 09 septets. In 8-bit and UCS-2 the length counts octets, 6 + 1 = 07 and 6 + 2
// = 08.
INSTANTIATE_TEST_SUITE_P(
    Pdus, BuildSubmitTest,
    ::testing::Values(
        SubmitCase{"SevenBitPlain", "+48601234567", u"Hi", smsCodingAuto, "", false, false,
                   "0011000B918406214365F70000AD02C834", 16},
        SubmitCase{"NationalNumberOddDigits", "601234567", u"Hi", smsCodingAuto, "", false, false,
                   "001100098106214365F70000AD02C834", 15},
        SubmitCase{"FlashUcs2", "+48601234567", u"Zażółć", smsCodingUCS2, "", true, false,
                   "0011000B918406214365F70018AD0C005A0061017C00F301420107", 26},
        SubmitCase{"AutoPicksUcs2ForPolish", "+48601234567", u"ł", smsCodingAuto, "", false, false,
                   "0011000B918406214365F70008AD020142", 16},
        SubmitCase{"AutoPicksEightBitForDegree", "+48601234567", u"5\u00B0", smsCodingAuto, "",
                   false, false, "0011000B918406214365F70004AD0235B0", 16},
        // Header 050003: seven septets for the header and its fill bit.
        SubmitCase{"SevenBitWithHeaderAndReport", "+48601234567", u"Hi", smsCodingAuto,
                   "0500030A0201", false, true,
                   "0071000B918406214365F70000AD09050003"
                   "0A02019069",
                   22},
        SubmitCase{"EightBitWithHeader", "+48601234567", u"\u00B0", smsCodingAuto, "0500030A0201",
                   false, false, "0051000B918406214365F70004AD070500030A0201B0", 21},
        SubmitCase{"Ucs2WithHeader", "+48601234567", u"ą", smsCodingUCS2, "0500030A0202", false,
                   false, "0051000B918406214365F70008AD080500030A02020105", 22}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(BuildSubmit, ReplyPathAndMessageReference) {
    TSMSD encoder;
    encoder.Number = "+48601234567";
    encoder.SetText(u"Hi");
    encoder.ReplyPath = true;
    encoder.MessageReference = "7F";
    // The reply path adds 80 to the first octet, 11 becoming 91. MessageReference is a hex string
    // and takes the place of the 00 that the other cases have there.
    EXPECT_EQ(encoder.BuildSubmitPdu(), "00917F0B918406214365F70000AD02C834");
}

TEST(BuildSubmit, SetTextResetsTheCoding) {
    TSMSD encoder;
    encoder.Coding = smsCodingUCS2;
    encoder.SetText(u"x");
    EXPECT_EQ(encoder.Coding, smsCodingAuto);
}

struct SubmitErrorCase {
    const char* name;
    std::string number;
    std::u16string text;
    TSmsCoding coding;
    // The whole text of what(), with the "Error encoding PDU: " that BuildSubmitPdu puts before
    // the cause.
    const char* message;
};

void PrintTo(const SubmitErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildSubmitErrorTest : public ::testing::TestWithParam<SubmitErrorCase> {};

TEST_P(BuildSubmitErrorTest, RaisesTheWrappedError) {
    TSMSD encoder;
    encoder.Number = GetParam().number;
    encoder.SetText(GetParam().text);
    encoder.Coding = GetParam().coding;
    try {
        encoder.BuildSubmitPdu();
        // Without this line a build that raises nothing would pass the test. An exception of
        // another type is not caught here and fails the test as well.
        FAIL() << "no error";
    } catch (const EncodeError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

// ControlCharacterInNumber is split into two literals because a hex escape takes in all hex digits
// after it: written as one, the A of ATD1 would become part of \x1A.
INSTANTIATE_TEST_SUITE_P(
    Errors, BuildSubmitErrorTest,
    ::testing::Values(
        SubmitErrorCase{"PolishLetterForcedToEightBit", "+48601234567", u"Ł", smsCoding8Bit,
                        "Error encoding PDU: Unable to use 8bit encoding!"},
        SubmitErrorCase{"UnknownCoding", "+48601234567", u"x", static_cast<TSmsCoding>(7),
                        "Error encoding PDU: Unknown data coding"},
        // Anything but digits would be written into the PDU
        // that goes to the modem after AT+CMGS.
        SubmitErrorCase{"LetterInNumber", "+4860123456A", u"x", smsCodingAuto,
                        "Error encoding PDU: Invalid character in number"},
        SubmitErrorCase{"ControlCharacterInNumber",
                        "+48601\x1A"
                        "ATD1;",
                        u"x", smsCodingAuto, "Error encoding PDU: Invalid character in number"},
        SubmitErrorCase{"PlusInside", "48+601", u"x", smsCodingAuto,
                        "Error encoding PDU: Invalid character in number"},
        // TP-DA holds at most 20 digits (12 octets).
        SubmitErrorCase{"TwentyOneDigits", "+123456789012345678901", u"x", smsCodingAuto,
                        "Error encoding PDU: Number too long"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(Addresses, EncodeAndSwap) {
    // The length octet counts digits, not octets: 11 digits give 0B. Type 91 stands for the "+",
    // and an F fills the odd last pair, so 7 becomes F7.
    EXPECT_EQ(EncodeAddress("+48601234567"), "0B918406214365F7");
    EXPECT_EQ(EncodeAddress("8080"), "04810808");
    EXPECT_EQ(EncodeAddress(""), "0081");
    // Only whole pairs are swapped and a single last digit stays as it is. The F filler therefore
    // has to be added before the swap or by the caller.
    EXPECT_EQ(SwapSemiOctets("12345"), "21435");
    EXPECT_EQ(SwapSemiOctets(""), "");
}

TEST(Addresses, DecodeByTypeOfAddress) {
    // The input starts at the type of address, without the length octet that EncodeAddress writes,
    // so the result of one cannot be passed straight to the other.
    EXPECT_EQ(DecodeAddress("918406214365F7"), "+48601234567");
    EXPECT_EQ(DecodeAddress("810808"), "8080");
    // Type D0 means 7-bit text: six letters take 42 bits of the six octets, and the six bits left
    // over must not become a seventh character.
    EXPECT_EQ(DecodeAddress("D04F79D87D2E03"), "Orange");
    EXPECT_EQ(DecodeAddress("91"), "");    // no digits, no "+"
    EXPECT_EQ(DecodeAddress("X1234"), ""); // unreadable type
    EXPECT_EQ(DecodeAddress(""), "");
}

// --------------------------------------------------------------- DELIVER

struct DeliverCase {
    const char* name;
    std::string pdu;
    std::string sender;
    TDateTime serviceCentreTime; // TP-SCTS as sent
    // Quarter hours ahead of UTC, negative to the west. In TMobileUsNegativeZone the zone octet 0A
    // swaps to A0; the 8 in A is the sign and leaves 20, so -20, five hours behind.
    int zoneQuarters;
    // What TSMS::Coding holds: 0 for 7-bit, 1 for 8-bit, 2 for UCS-2. The value 3, for a reserved
    // coding, has its own test below.
    int coding;
    // The text without its header. In TMobilePlIphoneConcat7Bit the length 38 is 56 septets, seven
    // of them header, which leaves 49 characters. An extension character takes two septets:
    // PlusPlNokiaExtensionChars has 24 characters, nine of them extended, so its length is 33, hex
    // 21.
    std::u16string text;
    // Reference, total and sequence, in the order of the header octets: C4 02 01 gives {196, 2,
    // 1}. Empty braces stand for a message that is not split.
    ConcatInfo concat;
};

void PrintTo(const DeliverCase& c, std::ostream* os) {
    *os << c.name;
}

class DeliverTest : public ::testing::TestWithParam<DeliverCase> {};

TEST_P(DeliverTest, DecodesEveryField) {
    const DeliverCase& c = GetParam();
    PduMessages messages;
    TSMS sms;
    sms.ParsePdu(c.pdu);
    EXPECT_FALSE(sms.IsSubmit);
    EXPECT_EQ(sms.Coding, c.coding);
    EXPECT_EQ(sms.GetSender(), c.sender);
    EXPECT_EQ(sms.GetText(), c.text);
    // The stamp is compared as the digits were sent, with the zone left out; the record further
    // down has it applied.
    EXPECT_DOUBLE_EQ(sms.GetTimeStamp(), c.serviceCentreTime);
    EXPECT_EQ(sms.HasHeader, !sms.UserDataHeader.empty());

    const ConcatInfo concat = GetConcatInfo(c.pdu);
    EXPECT_EQ(concat.reference, c.concat.reference);
    EXPECT_EQ(concat.total, c.concat.total);
    EXPECT_EQ(concat.sequence, c.concat.sequence);
    EXPECT_TRUE(messages.messages.empty());

    TSmsPdu record;
    // The first argument says the PDU is incoming. Type bits 00 mean DELIVER only in that
    // direction; outgoing, they are a deliver report.
    DecodeSmsPdu(true, c.pdu, record);
    EXPECT_EQ(record.Kind, pkDeliver);
    // Takes the zone off to reach UTC and adds one hour. There are 96 quarter hours in a day, so
    // 08:15 with zone 8 becomes 06:15 UTC and then 07:15. The result is rounded in binary, so it
    // is compared with a tolerance.
    EXPECT_NEAR(record.TimeStamp, c.serviceCentreTime - c.zoneQuarters / 96.0 + 1.0 / 24.0, 1e-9);
    // Only international numbers are compared, since the record has them without the "+".
    // Alphanumeric and national senders are checked through GetSender alone.
    if (c.sender[0] == '+') {
        EXPECT_EQ(record.Address, c.sender.substr(1));
    }
}

// Sender strings and texts are code page 1250 as the engine passes them on.
INSTANTIATE_TEST_SUITE_P(
    Networks, DeliverTest,
    ::testing::Values(
        // Orange PL operator message: alphanumeric sender (TOA D0), 7-bit.
        DeliverCase{"OrangePlAlphanumericSender",
                    "07918405210077F7040BD04F79D87D2E0300004230510122504010D4FB5B0D5ABFC93A50"
                    "4C36A3D56C",
                    "Orange",
                    Stamp(2024, 3, 15, 10, 22, 5),
                    4,
                    0,
                    u"Twoj kod: 123456",
                    {}},
        // Plus PL, sent from a Nokia handset: extension-table characters.
        DeliverCase{"PlusPlNokiaExtensionChars",
                    "07918406010013F0040B918406214365F700003221133295954021C3B23BAC03D53665D0"
                    "860797BFDBEF8D0FB441E137A90D70D3DB50362F",
                    "+48601234567",
                    Stamp(2023, 12, 31, 23, 59, 59),
                    4,
                    0,
                    u"Cena: 5€ [promo] {x}|~^\\",
                    {}},
        // Play PL, from an Android phone keeping Polish letters: UCS-2.
        DeliverCase{"PlayPlAndroidUcs2Polish",
                    "07918497908952F0040B918415325476F800084270108051008022005A0061017C00F301"
                    "420107002000670119015B006C01050020006A0061017A0144",
                    "+48512345678",
                    Stamp(2024, 7, 1, 8, 15, 0),
                    8,
                    2,
                    u"Zażółć gęślą jaźń",
                    {}},
        // T-Mobile PL, first part of a long text from an iPhone: 7-bit with
        // header 050003, seven header septets.
        DeliverCase{"TMobilePlIphoneConcat7Bit",
                    "07918406921511F1440B918496785634F200004220922100004038050003C4020186FAF2"
                    "7CCC02D1DF2075794E07C1D365F97DAE0F83C6FAF27C0C22B3EBFAB9BEAC06DDD361F2BB"
                    "FD9E8FD3",
                    "+48698765432",
                    Stamp(2024, 2, 29, 12, 0, 0),
                    4,
                    0,
                    u"Czesc, to jest pierwsza czesc dluzszej wiadomosci",
                    {196, 2, 1}},
        // Samsung handset, second of three UCS-2 parts: three characters of
        // header dropped.
        DeliverCase{"SamsungConcatUcs2Part2",
                    "07918497908952F0440B918415325476F8000842102030405040260500030A0302010501"
                    "190020006400720075006700690020006B00610077006101420065006B",
                    "+48512345678",
                    Stamp(2024, 1, 2, 3, 4, 5),
                    4,
                    2,
                    u"ąę drugi kawałek",
                    {10, 3, 2}},
        // Older Siemens handset on a German network: 16-bit reference
        // (element 08).
        DeliverCase{"SiemensSixteenBitReference",
                    "0791947122723033440C919471123254760000805071413000801106080401230202D472"
                    "9A0DD2DFCB69",
                    "+491721234567",
                    Stamp(2008, 5, 17, 14, 3, 0),
                    8,
                    0,
                    u"Teil zwei",
                    {0x0123, 2, 2}},
        // Vodafone DE balance notice as a flash (class 0) message.
        DeliverCase{"VodafoneDeFlashClass0",
                    "07919471227230330407D049B7F90D00100110100000004012C73A1D1D1697DD3A508D05"
                    "83818A5529",
                    "Info",
                    Stamp(2010, 1, 1, 0, 0, 0),
                    4,
                    0,
                    u"Guthaben: 5,00 EUR",
                    {}},
        // Settings service with DCS F4 (coding group F): read as 8-bit.
        DeliverCase{"OtaServiceDcsF4EightBit",
                    "07918406010013F0040B918406010099F900F4226051810300800F557374617769656E69"
                    "6120B0204F4B",
                    "+48601000999",
                    Stamp(2022, 6, 15, 18, 30, 0),
                    8,
                    1,
                    u"Ustawienia ° OK",
                    {}},
        // Huawei USB modem listing with the SMSC left out (length 00).
        DeliverCase{"HuaweiModemNoSmsc",
                    "00040B918405214365F70000429001708090800BC2B21E342EBBE9F27A1B",
                    "+48501234567",
                    Stamp(2024, 9, 10, 7, 8, 9),
                    8,
                    0,
                    u"Bez centrum",
                    {}},
        // Premium short code: national type of number, no "+".
        DeliverCase{"PremiumShortCodeNational",
                    "07918405210077F7040481080800004250505050508018447DBABCAEABCBED3C481F06E9"
                    "C3EDF73D5D76A7CB",
                    "8080",
                    Stamp(2024, 5, 5, 5, 5, 5),
                    8,
                    0,
                    u"Dziekujemy za zamowienie",
                    {}},
        // T-Mobile US: a time zone west of UTC (sign bit set).
        DeliverCase{"TMobileUsNegativeZone",
                    "07912160130300F4040B912160550521F300004270406100000A0AC8301C9E07D1E8E810",
                    "+12065550123",
                    Stamp(2024, 7, 4, 16, 0, 0),
                    -20,
                    0,
                    u"Happy 4th!",
                    {}},
        // 8-bit part with reference FF: six header characters dropped.
        DeliverCase{"Concat8BitHeader",
                    "07918406010013F0440B918406214365F70004421010000000400C050003FF0201616263"
                    "646566",
                    "+48601234567",
                    Stamp(2024, 1, 1, 0, 0, 0),
                    4,
                    1,
                    u"abcdef",
                    {255, 2, 1}},
        DeliverCase{"LineBreaksNormalised",
                    "07918406010013F0040B918406214365F7000042101021000040056185B83106",
                    "+48601234567",
                    Stamp(2024, 1, 1, 12, 0, 0),
                    4,
                    0,
                    u"a\r\nb\r\nc",
                    {}},
        // Text ending in "@@": TP-UDL counts both, so both stay.
        DeliverCase{"TrailingAtSigns",
                    "07918406010013F0040B918406214365F70000421010210000400441310000",
                    "+48601234567",
                    Stamp(2024, 1, 1, 12, 0, 0),
                    4,
                    0,
                    u"Ab@@",
                    {}},
        DeliverCase{"SingleAtSignBeforeText",
                    "07918406010013F0040B918406214365F70000421010210000400300"
                    "6110",
                    "+48601234567",
                    Stamp(2024, 1, 1, 12, 0, 0),
                    4,
                    0,
                    u"@BA",
                    {}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// GetTimeStamp always reads 20YY; DecodeSmsPdu takes 96-99 as 19YY.
TEST(Deliver, TheTwoDecodersReadTheYearDifferently) {
    // The zone octet 40 reads as 04, four quarter hours or one hour ahead of UTC, so the turn to
    // UTC+1 moves nothing and only the year differs between the two results.
    const std::string pdu = "07918406010013F0040B918406214365F700009910102100004002C834";
    TSMS sms;
    sms.ParsePdu(pdu);
    EXPECT_DOUBLE_EQ(sms.GetTimeStamp(), Stamp(2099, 1, 1, 12, 0, 0));
    TSmsPdu record;
    DecodeSmsPdu(true, pdu, record);
    EXPECT_DOUBLE_EQ(record.TimeStamp, Stamp(1999, 1, 1, 12, 0, 0));
}

TEST(Deliver, ParsePduPositions) {
    TSMS sms;
    sms.ParsePdu("00040B918405214365F70000429001708090800BC2B21E342EBBE9F27A1B");
    EXPECT_EQ(sms.SmscLength, 0);
    // Positions count hex characters from 1: 00 fills characters 1 and 2, so the first octet
    // starts at 3.
    EXPECT_EQ(sms.FirstOctetPos, 3);
    // Points at the type octet 91, past the address length 0B in characters 5 and 6.
    EXPECT_EQ(sms.AddressPos, 7);
    // Also in hex characters: 11 digits and the F filler make 12.
    EXPECT_EQ(sms.AddressLength, 12);
    // The octet after the first one. In a DELIVER this is the address length; in a SUBMIT the
    // message reference stands there.
    EXPECT_EQ(sms.SecondOctet, "0B");
    EXPECT_EQ(sms.TpduLength, 29);
}

TEST(Deliver, GetTextZeroesTheHeaderInThePdu) {
    TSMS sms;
    sms.ParsePdu("07918406010013F0440B918406214365F70004421010000000400C050003FF0201616263646566");
    EXPECT_EQ(sms.GetText(), u"abcdef");
    EXPECT_EQ(sms.UserDataHeader, "050003FF0201");
    EXPECT_EQ(sms.UserDataLength, 12);
    // The user data is 12 octets, the last 24 characters, and its first 12 characters were the
    // header. GetText changes Pdu, so a caller who wants the header afterwards must take it from
    // UserDataHeader or from its own copy of the PDU. UserDataLength still counts the header
    // octets.
    EXPECT_EQ(sms.Pdu.substr(sms.Pdu.size() - 24, 12), "000000000000");
}

TEST(Deliver, ReservedCodingGivesTheWarningText) {
    TSMS sms;
    sms.ParsePdu("07918406010013F0040B918406214365F7000C4210102100004002C834");
    // Data coding 0C has both coding bits set, the reserved value 3. The PDU is otherwise well
    // formed, so GetText gives its own warning text and not the decoding error marker.
    EXPECT_EQ(sms.Coding, 3);
    EXPECT_EQ(sms.GetText(), u"(Uwaga: Nieznany schemat kodowania)");
}

TEST(Deliver, Ucs2CharacterOutsideTheBmpIsOneQuestionMark) {
    TSMS sms;
    // The user data holds four UCS-2 units, 0041 D83D DE00 0042. The middle two are a surrogate
    // pair and must give one mark, not two.
    sms.ParsePdu("07918406010013F0040B918406214365F7000842101021000040080041D83DDE000042");
    EXPECT_EQ(sms.GetText(), u"A?B");
}

// ----------------------------------------------------- malformed input

struct MalformedCase {
    const char* name;
    std::string pdu;
    std::u16string text;               // what GetText gives
    std::vector<std::string> messages; // operator message prefixes, in order
    // True where the stamp is missing, cut short or impossible. It is independent of the text:
    // ImpossibleMonth still gives "Hi".
    bool timeStampThrows;
    ConcatInfo concat; // GetConcatInfo never throws
    bool decodeThrows; // DecodeSmsPdu, incoming
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedPduTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedPduTest, GivesMarkersOrDocumentedErrors) {
    const MalformedCase& c = GetParam();
    PduMessages messages;
    TSMS sms;
    sms.ParsePdu(c.pdu);
    // ASSERT rather than EXPECT, because the loop below indexes both lists by the expected size
    // and would run past the end of a shorter one.
    ASSERT_EQ(messages.messages.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i)
        EXPECT_EQ(messages.messages[i], c.messages[i] + c.pdu);
    // The result is not compared; the call has to come back without an exception, even when the
    // address is cut or unreadable.
    sms.GetSender();
    EXPECT_EQ(sms.GetText(), c.text);
    if (c.timeStampThrows)
        EXPECT_THROW(sms.GetTimeStamp(), ConvertError);
    else
        EXPECT_NO_THROW(sms.GetTimeStamp());

    // Called outside a try on the raw string, so an exception from it would fail the test.
    const ConcatInfo info = GetConcatInfo(c.pdu);
    EXPECT_EQ(info.reference, c.concat.reference);
    EXPECT_EQ(info.total, c.concat.total);
    EXPECT_EQ(info.sequence, c.concat.sequence);

    TSmsPdu record;
    if (c.decodeThrows) {
        EXPECT_THROW(DecodeSmsPdu(true, c.pdu, record), ConvertError);
    } else {
        EXPECT_NO_THROW(DecodeSmsPdu(true, c.pdu, record));
    }
    // The same bytes read as outgoing. No result is fixed for them, but an exception other than
    // ConvertError escapes the catch and fails the test.
    try {
        DecodeSmsPdu(false, c.pdu, record);
    } catch (const ConvertError&) {
        // the only error the decoder may raise
    }
}

namespace {
// In the order in which ParsePdu reports them, so a case lists its messages from the first
// unreadable field onwards. A PDU cut after the SMSC starts at index 1, one cut inside the address
// has only index 3.
const std::string kAllFour[] = {"PDU ERROR (SMSCLen): ", "PDU ERROR (PDUType): ",
                                "PDU ERROR (SenderLen): ", "PDU ERROR (TPDCS): "};
const std::u16string kDecodingError = u"(Decoding Error)";
} // namespace

// HeaderLengthZero: the single octet 00 takes 8 bits, filled up to 14, so two of the four septets
// are header and "Hi" starts at bit 14. OddLength: ten septets are named, but the eight whole
// octets left hold 64 bits, enough for nine, hence "hellohell". UserDataLengthPastTheEnd: nine
// octets are 72 bits, ten characters, whatever FF says. NonHexInUserData shows the readers part
// ways: GetText gives the marker while DecodeSmsPdu raises.
INSTANTIATE_TEST_SUITE_P(
    Pdus, MalformedPduTest,
    ::testing::Values(
        MalformedCase{"Empty",
                      "",
                      kDecodingError,
                      {kAllFour[0], kAllFour[1], kAllFour[2], kAllFour[3]},
                      true,
                      ConcatInfo{},
                      true},
        MalformedCase{"NotHex",
                      "ZZ",
                      kDecodingError,
                      {kAllFour[0], kAllFour[1], kAllFour[2], kAllFour[3]},
                      true,
                      ConcatInfo{},
                      true},
        MalformedCase{"TruncatedAfterSmsc",
                      "07918406010013F0",
                      kDecodingError,
                      {kAllFour[1], kAllFour[2], kAllFour[3]},
                      true,
                      ConcatInfo{},
                      true},
        MalformedCase{"TruncatedInsideAddress",
                      "07918406010013F0040B9184062143",
                      kDecodingError,
                      {kAllFour[3]},
                      true,
                      ConcatInfo{},
                      true},
        // SMSC length FF points far past the end.
        MalformedCase{"SmscLengthPastTheEnd",
                      "FF0011",
                      kDecodingError,
                      {kAllFour[1], kAllFour[2], kAllFour[3]},
                      true,
                      ConcatInfo{},
                      true},
        MalformedCase{"AddressLengthPastTheEnd",
                      "07918406010013F004FF918406214365F70000",
                      kDecodingError,
                      {kAllFour[3]},
                      true,
                      ConcatInfo{},
                      true},
        // UDL FF: the text is what the PDU holds.
        MalformedCase{"UserDataLengthPastTheEnd",
                      "07918406010013F0040B918406214365F7000042101021000040FFE8329BFD4697D9EC37",
                      u"hellohello",
                      {},
                      false,
                      ConcatInfo{},
                      false},
        // Last character missing: odd length.
        MalformedCase{"OddLength",
                      "07918406010013F0040B918406214365F70000421010210000400AE8329BFD4697D9EC3",
                      u"hellohell",
                      {},
                      false,
                      ConcatInfo{},
                      false},
        MalformedCase{"NonHexInUserData",
                      "07918406010013F0040B918406214365F70004421010210000400241ZZ",
                      kDecodingError,
                      {},
                      false,
                      ConcatInfo{},
                      true},
        // UDHI set and UDHL 00: no element to read.
        MalformedCase{"HeaderLengthZero",
                      "07918406010013F0440B918406214365F7000042101021000040040000320D",
                      u"Hi",
                      {},
                      false,
                      ConcatInfo{},
                      false},
        // UDHL FF with three octets behind it.
        MalformedCase{"HeaderLongerThanUserData",
                      "07918406010013F0440B918406214365F700044210102100004005FF00034869",
                      kDecodingError,
                      {},
                      false,
                      ConcatInfo{},
                      false},
        // UDHI set but the PDU ends at the UDL.
        MalformedCase{"HeaderFlagWithoutUserData",
                      "07918406010013F0440B918406214365F700004210102100004005",
                      kDecodingError,
                      {},
                      false,
                      ConcatInfo{},
                      false},
        MalformedCase{"ImpossibleMonth",
                      "07918406010013F0040B918406214365F700004231102100004002C834",
                      u"Hi",
                      {},
                      true,
                      ConcatInfo{},
                      true},
        MalformedCase{"TimeStampCut",
                      "07918406010013F0040B918406214365F7000042101021",
                      kDecodingError,
                      {},
                      true,
                      ConcatInfo{},
                      true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ------------------------------------------------------ DecodeSmsPdu

TEST(DecodeSmsPdu, StatusReportFromTheNetwork) {
    TSmsPdu record;
    // Stands for a record reused from an earlier message; a status report has no text here, so the
    // old one must be emptied.
    record.Text = "left over";
    DecodeSmsPdu(true,
                 "07918406010013F0062A0B918406214365F74210301150124042103011502340"
                 "00",
                 record);
    EXPECT_EQ(record.Kind, pkStatusReport);
    EXPECT_EQ(record.Smsc, "48601000310");
    EXPECT_EQ(record.FirstOctet, 0x06);
    EXPECT_EQ(record.MessageReference, 42);
    EXPECT_EQ(record.Address, "48601234567");
    EXPECT_EQ(record.Status, 0);
    EXPECT_EQ(record.Text, "");
    // The first of the two stamps, when the service centre got the message. The second, the
    // delivery time, reads 11:05:32 and must not be taken instead. The zone is one hour ahead, so
    // the time stays as sent.
    EXPECT_DOUBLE_EQ(record.TimeStamp, Stamp(2024, 1, 3, 11, 5, 21));
}

TEST(DecodeSmsPdu, DeliverTextAsLatin1WithoutEuro) {
    TSmsPdu record;
    DecodeSmsPdu(true,
                 "07918406010013F0040B918406214365F700003221133295954021C3B23BAC03D53665D08607"
                 "97BFDBEF8D0FB441E137A90D70D3DB50362F",
                 record);
    // Text in the record is Latin-1, which has no euro sign, so it becomes "?". TSMS::GetText
    // keeps the sign for the same PDU in PlusPlNokiaExtensionChars.
    EXPECT_EQ(record.Text, "Cena: 5? [promo] {x}|~^\\");
    EXPECT_EQ(record.ProtocolId, 0);
    EXPECT_EQ(record.DataCoding, 0);
}

struct KindCase {
    const char* name;
    bool incoming;
    const char* pdu;
    TSmsPduKind kind;
    uint8_t reference;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class PduKindTest : public ::testing::TestWithParam<KindCase> {};

// The low two bits of the first octet give the type, but their meaning depends on the direction:
// 01 is a submit report coming in and a SUBMIT going out, and 02 outgoing is a command. These
// short PDUs end after a few octets and must still decode without an exception.
TEST_P(PduKindTest, KindByTypeAndDirection) {
    TSmsPdu record;
    // A marker for a field the decoder does not write. The two reports replace it with their own
    // reference, while Submit and Command leave EE in place.
    record.MessageReference = 0xEE;
    DecodeSmsPdu(GetParam().incoming, GetParam().pdu, record);
    EXPECT_EQ(record.Kind, GetParam().kind);
    EXPECT_EQ(record.MessageReference, GetParam().reference);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PduKindTest,
    ::testing::Values(KindCase{"DeliverReport", false, "00002A", pkDeliverReport, 0x2A},
                      KindCase{"SubmitReport", true, "00012B", pkSubmitReport, 0x2B},
                      KindCase{"Submit", false, "0011000B", pkSubmit, 0xEE},
                      KindCase{"Command", false, "000207", pkCommand, 0xEE}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(DecodeSmsPdu, ReservedTypeKeepsThePreviousKind) {
    TSmsPdu record;
    record.Kind = pkStatusReport;
    // First octet 03 is no defined type, so Kind keeps the value set above, and a reused record
    // carries the kind of the message before. This PDU has no reference octet: the address follows
    // directly, then two stamps and the status 05.
    DecodeSmsPdu(true,
                 "00030B918406214365F74210301150124042103011502340"
                 "05",
                 record);
    EXPECT_EQ(record.Kind, pkStatusReport);
    EXPECT_EQ(record.Status, 5);
    EXPECT_EQ(record.Address, "48601234567");
}

struct PduTimeCase {
    const char* name;
    // Seven octets with the digits of each swapped: year, month, day, hour, minute, second and
    // zone. 42 is year 24, and the zone 80 is 08 quarter hours.
    const char* hex;
    TDateTime expected;
};

void PrintTo(const PduTimeCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodePduTimeTest : public ::testing::TestWithParam<PduTimeCase> {};

TEST_P(DecodePduTimeTest, TurnsTheStampIntoUtcPlusOne) {
    // The tolerance is in days, about 0.09 milliseconds, enough for rounding in the zone sum but
    // far below one second.
    EXPECT_NEAR(DecodePduTime(GetParam().hex), GetParam().expected, 1e-9);
}

// PlusTwoHours is sent as 11:05:21; less two hours it is 09:05:21 UTC, and one hour more gives
// 10:05:21. The last three cases hold the century border: 96 and 99 are in the 1900s, 95 is 2095.
INSTANTIATE_TEST_SUITE_P(
    Stamps, DecodePduTimeTest,
    ::testing::Values(PduTimeCase{"PlusTwoHours", "42103011501280", Stamp(2024, 1, 3, 10, 5, 21)},
                      PduTimeCase{"Utc", "42103011501200", Stamp(2024, 1, 3, 12, 5, 21)},
                      PduTimeCase{"MinusFiveHours", "4210301150120A", Stamp(2024, 1, 3, 17, 5, 21)},
                      PduTimeCase{"Year99Is1999", "99103011501240", Stamp(1999, 1, 3, 11, 5, 21)},
                      PduTimeCase{"Year96Is1996", "69103011501240", Stamp(1996, 1, 3, 11, 5, 21)},
                      PduTimeCase{"Year95Is2095", "59103011501240", Stamp(2095, 1, 3, 11, 5, 21)}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(DecodePduTime, UnreadableOrImpossibleValuesRaise) {
    // In order: empty, zone octet missing, a letter that is not hex, month 13, second 99, and an
    // hour octet 2F. The last is valid hex yet gives no hour, so a check for hex digits alone
    // would let it through.
    for (const char* hex : {"", "421030115012", "42103011501G40", "42313011501240",
                            "42103011509940", "4210302F501240"}) {
        SCOPED_TRACE(hex);
        EXPECT_THROW(DecodePduTime(hex), ConvertError);
    }
}
