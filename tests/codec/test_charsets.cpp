/*
 * Checks the text codings a short message can use: GSM septets, Latin-1 hex and UCS-2 hex, and the
 * choice between them, along with the folding and line-break clean-up of CP1250 text. Septet
 * strings hold one septet per byte; packing squeezes them into upper-case hex octets and decoding
 * goes back to UTF-16. Tables of named cases drive the packing and coding-choice tests. The last
 * test compares the library's unpacking with a plain second implementation on random input.
 */
#include "charsets.h"
#include "codec_errors.h"
#include "cp1250.h"

#include <gtest/gtest.h>

#include <ostream>

#include <random>
#include <string>

using namespace celloblip;

namespace {

// Builds the string by count, one septet per byte, so septet 0 (the "@") can stand anywhere; a C
// string literal would end there.
std::string Septets(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

} // namespace

TEST(GsmAlphabet, EveryBasicPositionRoundTripsThroughItsCharacter) {
    for (int s = 0; s < 128; ++s) {
        SCOPED_TRACE(s);
        // The escape position 0x1B takes part as well: it maps to U+001B and encodes as that one
        // septet, not as a pair.
        const std::u16string text(1, GsmBasicChar(static_cast<unsigned>(s)));
        EXPECT_EQ(GsmBasicIndex(text[0]), s);
        EXPECT_EQ(GsmEncodeText(text), Septets({s}));
    }
    EXPECT_EQ(GsmBasicChar(0x09), u'\u00C7');
    EXPECT_EQ(GsmBasicChar(0x24), u'\u00A4');
    EXPECT_EQ(GsmBasicChar(0x1B), u'\u001B');
}

TEST(GsmAlphabet, ExtensionTableEncodesAsEscapePairsAndDecodesBack) {
    const std::u16string all = u"\f^{}\\[~]|€";
    const std::string septets = GsmEncodeText(all);
    // Ten characters, each an escape septet plus a second one, give 20. In the same way "{a" below
    // counts 2 + 1 = 3.
    ASSERT_EQ(septets.size(), 20u);
    for (char16_t unit : all)
        EXPECT_TRUE(IsGsmExtension(unit)) << int(unit);
    EXPECT_EQ(GsmHexDecode(GsmHexEncode(all)), all);
    EXPECT_EQ(GsmSeptetCount(u"{a"), 3);
    EXPECT_FALSE(IsGsmChar(u'\u0141')); // Ł
    EXPECT_FALSE(IsGsmChar(u'`'));
}

TEST(GsmAlphabet, CharacterInNeitherTableEncodesAsEscapeQuestionMark) {
    EXPECT_EQ(GsmEncodeText(u"a`"), Septets({0x61, 0x1B, 0x3F}));
}

TEST(GsmPacking, FullTableAndMixesRoundTrip) {
    std::u16string all;
    // Septet 0 is left out because zero runs have decoding rules of their own, and 0x1B because it
    // would join the septet after it into an escape pair.
    for (int s = 1; s < 128; ++s)
        if (s != 0x1B) all.push_back(GsmBasicChar(static_cast<unsigned>(s)));
    const std::u16string mix = u"Ab{c}€ 123 ÄÖÜ Δ [x] ~end";
    for (const std::u16string& text : {all, mix}) {
        EXPECT_EQ(GsmHexDecode(GsmHexEncode(text)), text);
    }
}

struct PackCase {
    const char* name;
    std::string septets;
    const char* hex;
    // Kept apart from septets since the round trip can lose one: seven octets hold 56 bits, so
    // eight zero septets look the same as seven with fill.
    std::string unpacked; // what unpacking the hex gives
};

// Test names instead of byte dumps in the output.
void PrintTo(const PackCase& c, std::ostream* os) {
    *os << c.name;
}

class GsmPackTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(GsmPackTest, PacksAndUnpacks) {
    const PackCase& c = GetParam();
    EXPECT_EQ(GsmPackSeptets(c.septets), c.hex);
    EXPECT_EQ(GsmUnpackSeptets(c.hex), c.unpacked);
}

INSTANTIATE_TEST_SUITE_P(
    Septets, GsmPackTest,
    ::testing::Values(PackCase{"Hello", Septets({0x68, 0x65, 0x6C, 0x6C, 0x6F}), "E8329BFD06",
                               Septets({0x68, 0x65, 0x6C, 0x6C, 0x6F})},
                      PackCase{"SevenInSevenOctets", "1234567", "31D98C56B3DD00", "1234567"},
                      // The eighth zero septet of a full group at the end is taken as fill.
                      PackCase{"EightAtSignsGiveSevenSeptetsBack", std::string(8, '\0'),
                               "00000000000000", std::string(7, '\0')},
                      PackCase{"EightLettersFillSevenOctets", "abcdefgh", "61F1985C369FD1",
                               "abcdefgh"},
                      PackCase{"Empty", "", "", ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(GsmUnpacking, StopsAtTheFirstPairThatIsNotUpperCaseHex) {
    // E8 gives 0x68 and carries 1; 32 gives 0x32 * 2 + 1 = 0x65. The pair "xx" then ends the
    // reading, and the valid octets behind it are ignored.
    EXPECT_EQ(GsmUnpackSeptets("E832xx9BFD06"), Septets({0x68, 0x65}));
    EXPECT_EQ(GsmUnpackSeptets("e8329BFD06"), "");
    // A single final digit is the octet's value. The octet count is half
    // the length rounded to even: "E83" has two octets, "E8329" too.
    EXPECT_EQ(GsmUnpackSeptets("E83"), Septets({0x68, 0x07}));
    // In "E83" the lone 3 is octet 0x03, so the second septet is 3 * 2 + 1 = 0x07. In "E8329" the
    // count stays at two and the 9 is never read.
    EXPECT_EQ(GsmUnpackSeptets("E8329"), Septets({0x68, 0x65}));
}

// Only a run of two or more zeros collapses, and only at the end or before a form feed pair; a
// single final zero stays "@", and so do zeros before ordinary text.
TEST(GsmDecoding, ZeroRunsAtTheEndBecomeOneNul) {
    const std::u16string ab = u"AB";
    EXPECT_EQ(GsmHexDecode(GsmPackSeptets(Septets({0x41, 0x42, 0, 0}))), ab + u'\0');
    EXPECT_EQ(GsmHexDecode(GsmPackSeptets(Septets({0x41, 0, 0, 0}))), std::u16string(u"A") + u'\0');
    EXPECT_EQ(GsmHexDecode(GsmPackSeptets(Septets({0x41, 0}))), u"A@");
    EXPECT_EQ(GsmHexDecode(GsmPackSeptets(Septets({0, 0, 0x41}))), u"@@A");
    // Before escape + 0x0A (form feed) a run is one NUL, too.
    EXPECT_EQ(GsmHexDecode(GsmPackSeptets(Septets({0, 0, 0x1B, 0x0A, 0x41}))),
              std::u16string(1, u'\0') + u"\fA");
}

// A double escape reads as a space, an escape with an unassigned partner as one "?" that uses up
// both septets, and an escape with nothing after it vanishes.
TEST(GsmDecoding, EscapeRules) {
    EXPECT_EQ(GsmHexDecode(GsmPackSeptets(Septets({0x1B, 0x1B, 0x41}))), u" A");
    EXPECT_EQ(GsmHexDecode(GsmPackSeptets(Septets({0x1B, 0x41, 0x42}))), u"?B");
    EXPECT_EQ(GsmHexDecode(GsmPackSeptets(Septets({0x41, 0x1B}))), u"A");
}

TEST(Latin1Hex, EncodesAndRejectsUnitsAboveFF) {
    EXPECT_EQ(Latin1HexEncode(u"A\u00B0\u00FF"), "41B0FF");
    try {
        Latin1HexEncode(u"a\u0141");
        FAIL() << "no error";
    } catch (const EncodeError& e) {
        // The try block is there to pin the message text as well, which EXPECT_THROW would not
        // look at.
        EXPECT_STREQ(e.what(), "Unable to use 8bit encoding!");
    }
}

TEST(Latin1Hex, DecodesEitherCaseAndPadsOddLength) {
    EXPECT_EQ(Latin1HexDecode("41b0"), u"A\u00B0");
    // The missing digit is filled in on the right: "4" becomes 0x40, the "@", not 0x04.
    EXPECT_EQ(Latin1HexDecode("414"), u"A@");
    EXPECT_EQ(Latin1HexDecode(""), u"");
    EXPECT_THROW(Latin1HexDecode("4G"), ConvertError);
}

TEST(Ucs2Hex, EncodesFourDigitsPerUnit) {
    EXPECT_EQ(Ucs2HexEncode(u"Aż€"), "0041017C20AC");
}

TEST(Ucs2Hex, DecodeStopsAtTheFirstSurrogateAndPadsShortInput) {
    // D83D is a high surrogate, so the valid 0042 at the end is not decoded either.
    EXPECT_EQ(Ucs2HexDecode("0041D83DDE000042"), u"A");
    // Short input is padded on the right here too, so "41" reads as 4100 and not 0041.
    EXPECT_EQ(Ucs2HexDecode("41"), u"\u4100");
    EXPECT_EQ(Ucs2HexDecode("017c0105"), u"żą");
    EXPECT_EQ(Ucs2HexDecode(""), u"");
    EXPECT_THROW(Ucs2HexDecode("00Z1"), ConvertError);
    EXPECT_THROW(Ucs2HexDecode("D800XXXX"), ConvertError); // all digits are checked
}

struct CodingCase {
    const char* name;
    std::u16string text;
    TSmsCoding coding;
};

void PrintTo(const CodingCase& c, std::ostream* os) {
    *os << c.name;
}

class ChooseCodingTest : public ::testing::TestWithParam<CodingCase> {};

// The order of preference is 7-bit, then 8-bit for text within U+00FF, then UCS-2. One character
// outside the GSM tables, such as the degree sign, is enough to leave 7-bit.
TEST_P(ChooseCodingTest, PicksTheSmallestCodingThatHoldsTheText) {
    EXPECT_EQ(ChooseCoding(GetParam().text), GetParam().coding);
}

INSTANTIATE_TEST_SUITE_P(Texts, ChooseCodingTest,
                         ::testing::Values(CodingCase{"Empty", u"", smsCoding7Bit},
                                           CodingCase{"FoldedPolish", u"Zazolc", smsCoding7Bit},
                                           CodingCase{"Polish", u"Zażółć", smsCodingUCS2},
                                           CodingCase{"DegreeSign", u"20\u00B0C", smsCoding8Bit},
                                           CodingCase{"GreekAndEuroAreGsm", u"Δ€", smsCoding7Bit},
                                           // The euro sign is GSM but above U+00FF: with a non-GSM
                                           // Latin-1 character, only UCS-2 holds both.
                                           CodingCase{"DegreeAndEuro", u"\u00B0€", smsCodingUCS2}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Works on CP1250 bytes. The "é" must come through unchanged, and the last check shows the use of
// folding: "Zażółć" needs UCS-2, its folded form fits 7-bit.
TEST(FoldPolishLetters, ReplacesTheEighteenLettersOnly) {
    const std::string polish = Utf16ToCp1250(u"ĄĆĘŁŃÓŚŻŹąćęłńóśżź Zażółć gęślą jaźń é");
    EXPECT_EQ(FoldPolishLetters(polish), Utf16ToCp1250(u"ACELNOSZZacelnoszz Zazolc gesla jazn é"));
    EXPECT_EQ(FoldPolishLetters(""), "");
    EXPECT_EQ(ChooseCoding(Cp1250ToUtf16(FoldPolishLetters(Utf16ToCp1250(u"Zażółć")))),
              smsCoding7Bit);
}

// CR LF and LF CR both count as one break, while a doubled CR or LF is two. Pairs are taken from
// the left: "\n\n\r" is LF, then LF CR, hence two breaks.
TEST(NormalizeLineBreaks, EveryKindOfBreakBecomesCrLf) {
    EXPECT_EQ(NormalizeLineBreaks("a\nb\r\rc"), "a\r\nb\r\n\r\nc");
    EXPECT_EQ(NormalizeLineBreaks("a\r\nb\n\rc\n"), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(NormalizeLineBreaks("\n\n\r"), "\r\n\r\n");
    EXPECT_EQ(NormalizeLineBreaks(""), "");
}

TEST(NormalizeReceivedText, EqualsTheRoundTripThroughTheCodePage) {
    std::u16string all;
    // The counter must be wider than char16_t, which would wrap to 0 before reaching 0x10000 and
    // loop forever. Surrogates and characters the code page lacks are covered too.
    for (unsigned u = 0; u < 0x10000; ++u) {
        all.push_back(static_cast<char16_t>(u));
        if (u % 97 == 0) all += u"\r\n\n\r\r";
    }
    EXPECT_EQ(NormalizeReceivedText(all), Cp1250ToUtf16(NormalizeLineBreaks(Utf16ToCp1250(all))));
}

namespace {

// Unpacking octet by octet as the rules state them, to check the
// group-at-a-time path against.
std::string UnpackOctetByOctet(const std::string& hex) {
    const auto upper = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    size_t count = hex.size() / 2;
    // Rounds an odd length to an even octet count: 3 digits give 1, raised to 2, while 5 digits
    // give 2 and stay there.
    if (hex.size() % 2 != 0 && count % 2 != 0) ++count;
    std::string out;
    unsigned carry = 0;
    for (size_t idx = 0; idx < count; ++idx) {
        const std::string pair = hex.substr(2 * idx, 2);
        if (!upper(pair[0])) break;
        unsigned o = value(pair[0]);
        // A bad second digit does not stop the loop; the octet is then the first digit alone, as
        // with a single final digit.
        if (pair.size() == 2 && upper(pair[1])) o = o * 16 + value(pair[1]);
        // Position in the group of seven octets. Octet k gives its low 8 - k bits to the current
        // septet, above the k - 1 bits carried in, and passes its top k bits on.
        const unsigned k = idx % 7 + 1;
        out.push_back(static_cast<char>(((o & (0xFF >> k)) << (k - 1)) | carry));
        carry = o >> (8 - k);
        if (k == 7) {
            // After the seventh octet the carry is a whole eighth septet. It is dropped as fill
            // only if it is zero and the octet is the last by count; a zero septet in mid-text is
            // kept.
            if (!(idx + 1 == count && carry == 0)) out.push_back(static_cast<char>(carry));
            carry = 0;
        }
    }
    return out;
}

} // namespace

TEST(GsmUnpacking, AgreesWithTheOctetByOctetRulesOnAnyInput) {
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const std::string digits = "0123456789ABCDEF00000000FFFFa g";
    for (int round = 0; round < 20000; ++round) {
        std::string hex(random() % 40, '0');
        // Every third round draws from the whole set, with extra zeros for zero septets and "a",
        // "g" and blank as bad digits; the others use valid digits only. Up to 39 digits cover two
        // full groups and a partial one.
        for (char& c : hex)
            c = digits[random() % (round % 3 == 0 ? digits.size() : 16)];
        ASSERT_EQ(GsmUnpackSeptets(hex), UnpackOctetByOctet(hex)) << hex;
    }
}
