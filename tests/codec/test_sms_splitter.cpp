/*
 * Checks how a text is cut into SMS parts and how each part is written as a send-queue line. Small
 * helpers split a text and decode the resulting lines again, so many cases assert on what a
 * receiver would read rather than on raw hex. A second, slow splitter in the literal namespace
 * rebuilds the whole PDU for each candidate length, and a seeded random test demands the same part
 * count, lines and next reference from both. The last cases cover the UTF-16 splitter, whose lines
 * carry an extra field with the wide text.
 */
#include "charsets.h"
#include "codec_errors.h"
#include "cp1250.h"
#include "sms_pdu.h"
#include "sms_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace celloblip;

namespace {

// Eleven digits take 6 octets, plus a length and a type octet. With 6 other fixed octets the TPDU
// spends 14 before the user data, so 154 - 14 = 140 and both limits in Fits are met at once. The
// hex offsets 22 and 28 used below hold only for a DA of this size.
const std::string kNumber = "+48601234567"; // DA of 8 octets

struct Split {
    int parts = 0;
    // Goes in as the first reference to use and comes back as the next unused one.
    uint8_t reference = 0;
    std::vector<std::string> lines;
};

// Flash and status report stay off and the marker is "mk"; tests that need other values call
// SplitSmsText directly.
Split SplitText(const std::string& text, int mergeMax = 5, uint8_t reference = 0x10,
                bool special = false, const std::string& number = kNumber) {
    Split s;
    s.reference = reference;
    s.parts =
        SplitSmsText(number, text, "mk", mergeMax, false, special, false, s.reference, s.lines);
    return s;
}

// What a part's PDU holds, read back through the decoder.
struct PartView {
    SendQueueLine line;
    TSMS sms;
    std::u16string text;
};

// The text comes from the decoded PDU, not from the line's text field, so an encoding error shows
// even when the line's own text is right.
PartView View(const std::string& line) {
    PartView v;
    v.line = ParseSendQueueLine(line);
    v.sms.ParsePdu(v.line.pdu);
    v.text = v.sms.GetText();
    return v;
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Group g of G for a text of several groups, as the receiver reads it.
std::string Letters(size_t count) {
    std::string s;
    // Each letter costs one septet, so count is also the septet count. The running alphabet makes
    // a part that starts one character off compare unequal, which a single repeated letter would
    // hide.
    for (size_t i = 0; i < count; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

} // namespace

TEST(SplitSmsText, A160CharacterTextIsOnePlainPart) {
    const Split s = SplitText(Letters(160));
    ASSERT_EQ(s.parts, 1);
    const PartView v = View(s.lines[0]);
    // 160 septets pack into 160 * 7 / 8 = 140 octets, and 14 octets precede them. The SMSC octet
    // at the front of the PDU is not counted, which is why the TPDU starts at hex digit 2.
    EXPECT_EQ(v.line.tpduLength, "154");
    EXPECT_EQ(v.line.pdu.substr(2, 2), "11");
    // Octet 14 is the user data length, counted in septets for 7-bit text: 0xA0 = 160.
    EXPECT_EQ(v.line.pdu.substr(28, 2), "A0");
    EXPECT_FALSE(v.sms.HasHeader);
    EXPECT_EQ(s.reference, 0x10) << "no header, no reference used";
}

TEST(SplitSmsText, OneMoreCharacterMakesTwoJoinedParts) {
    const std::string text = Letters(161);
    const Split s = SplitText(text);
    ASSERT_EQ(s.parts, 2);
    const PartView first = View(s.lines[0]);
    const PartView second = View(s.lines[1]);
    // The 6 header octets are 48 bits, padded to 7 whole septets, which leaves 160 - 7 = 153
    // characters. The other 8 go to the second part.
    EXPECT_EQ(first.text, Cp1250ToUtf16(text.substr(0, 153)));
    EXPECT_EQ(second.text, Cp1250ToUtf16(text.substr(153)));
    // Octet by octet: 5 octets follow, element 00, 3 octets of data, reference 10, 2 parts in
    // total, part 1.
    EXPECT_EQ(first.sms.UserDataHeader, "050003100201");
    EXPECT_EQ(second.sms.UserDataHeader, "050003100202");
    EXPECT_EQ(first.line.tpduLength, "154");
    EXPECT_EQ(first.line.partNumber, "1");
    EXPECT_EQ(second.line.partNumber, "2");
    EXPECT_EQ(second.line.partCount, "2");
    // Both parts share one reference, so it advances once per joined group and not once per part.
    EXPECT_EQ(s.reference, 0x11);
}

TEST(SplitSmsText, FourPartsWithMergeLimitThreeUseGroupMarkers) {
    // Each group's first part gives 7 septets to its marker, so the 479 letters fall as 146 + 153
    // + 153 + 27.
    const Split s = SplitText(Letters(3 * 153 + 20), 3);
    ASSERT_EQ(s.parts, 4);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The total in the header is that of the group, 03, while the line's partCount covers the
        // whole text, 4.
        EXPECT_EQ(View(s.lines[i]).sms.UserDataHeader, "050003"
                                                       "10"
                                                       "03"
                                                       "0" +
                                                           std::to_string(i + 1));
    }
    EXPECT_EQ(View(s.lines[0]).text.substr(0, 7), u"<01z02>");
    const PartView last = View(s.lines[3]);
    EXPECT_FALSE(last.sms.HasHeader) << "alone in its group: a plain SMS";
    EXPECT_EQ(last.text.substr(0, 7), u"<02z02>");
    EXPECT_EQ(last.line.partCount, "4");
    EXPECT_EQ(s.reference, 0x11);
}

TEST(SplitSmsText, SecondGroupOfTwoGetsTheNextReference) {
    // The first group takes 146 + 153 + 153 = 452 of the 632 letters. The remaining 180 need 146 +
    // 34, so the second group has two parts and must be joined under its own reference.
    const Split s = SplitText(Letters(4 * 153 + 20), 3);
    ASSERT_EQ(s.parts, 5);
    EXPECT_EQ(View(s.lines[3]).sms.UserDataHeader, "050003110201");
    EXPECT_EQ(View(s.lines[4]).sms.UserDataHeader, "050003110202");
    EXPECT_EQ(View(s.lines[3]).text.substr(0, 7), u"<02z02>");
    EXPECT_EQ(s.reference, 0x12);
}

TEST(SplitSmsText, ReferenceWrapsAround) {
    // The 479 letters fall as 146 + 153 and 146 + 34. The first group uses 0xFF, the second wraps
    // to 0x00, and 1 is the next one free.
    const Split s = SplitText(Letters(3 * 153 + 20), 2, 0xFF);
    ASSERT_EQ(s.parts, 4);
    EXPECT_EQ(View(s.lines[1]).sms.UserDataHeader, "050003FF0202");
    EXPECT_EQ(View(s.lines[2]).sms.UserDataHeader, "050003000201");
    EXPECT_EQ(s.reference, 1);
}

TEST(SplitSmsText, OnlyThePartWithANonGsmCharacterChangesCoding) {
    const std::string text = Letters(200) + "\xB0" + Letters(30); // degree sign
    const Split plain = SplitText(text);
    ASSERT_EQ(plain.parts, 2);
    EXPECT_EQ(View(plain.lines[0]).sms.Coding, 0);
    EXPECT_EQ(View(plain.lines[1]).sms.Coding, 1);

    const std::string polish = Letters(200) + "\xB3" + Letters(30); // ł
    // After 153 letters, 78 characters are left with the ł among them. A UCS-2 part takes 67 of
    // these, and the last 11 are plain letters again, so they return to 7 bits.
    const Split withPolish = SplitText(polish);
    ASSERT_EQ(withPolish.parts, 3) << "a UCS-2 part holds 67 characters";
    EXPECT_EQ(View(withPolish.lines[0]).sms.Coding, 0);
    EXPECT_EQ(View(withPolish.lines[1]).sms.Coding, 2);
    EXPECT_EQ(View(withPolish.lines[2]).sms.Coding, 0);

    // The special flag forces UCS-2 even on parts that hold only GSM letters.
    const Split special = SplitText(polish, 5, 0, true);
    for (const std::string& line : special.lines)
        EXPECT_EQ(View(line).sms.Coding, 2);
}

struct SizeCase {
    const char* name;
    std::string piece; // repeated to fill parts
    bool special;
    size_t single; // characters of a part without header
    size_t joined; // characters of a part with header
};

// Test names instead of byte dumps in the output.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class PartSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Filling a part exactly and then adding one character tests both sides of the limit. The first of
// the two parts must hold exactly the joined capacity, so a part cut too early fails as well as
// one cut too late.
TEST_P(PartSizeTest, PartsHoldTheCodingsCapacity) {
    const SizeCase& c = GetParam();
    const std::string fits = Repeat(c.piece, c.single);
    EXPECT_EQ(SplitText(fits, 5, 0, c.special).parts, 1);
    const Split two = SplitText(fits + c.piece.substr(0, 1), 5, 0, c.special);
    ASSERT_EQ(two.parts, 2);
    EXPECT_EQ(Utf16ToCp1250(View(two.lines[0]).text), Repeat(c.piece, c.joined));
}

// 140 octets hold 160 septets, 140 bytes or 70 UCS-2 units; with the 6 header octets gone, 153,
// 134 and 67. An extension character costs two septets, so 153 septets hold 76 of them and one
// stays unused.
INSTANTIATE_TEST_SUITE_P(Codings, PartSizeTest,
                         ::testing::Values(SizeCase{"SevenBit", "a", false, 160, 153},
                                           SizeCase{"ExtensionCharactersCountTwo", "{", false, 80,
                                                    76},
                                           SizeCase{"EightBit", "\xB0", false, 140, 134},
                                           SizeCase{"Ucs2", "\xB3", false, 70, 67},
                                           SizeCase{"SpecialSymbolsForceUcs2", "a", true, 70, 67}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SplitSmsText, LongerNumbersMakeShorterParts) {
    // 20 digits: DA of 12 octets, so 7-bit parts stop at 150 octets of TPDU.
    const Split s = SplitText(Letters(300), 5, 0, false, "+48601234567890123456");
    // The longer DA raises the fixed octets from 14 to 18, leaving 136 for user data. That is 155
    // septets, or 148 beside the header, so 300 letters fall as 148 + 148 + 4. With kNumber they
    // would fit in two parts.
    ASSERT_EQ(s.parts, 3);
    for (const std::string& line : s.lines)
        EXPECT_LE(std::stoi(View(line).line.tpduLength), 154);
}

TEST(SplitSmsText, LineBreaksAndQuotesAreEscapedInTheLineOnly) {
    const std::string text = "Say \"hi\"\r\nnext line";
    const Split s = SplitText(text);
    ASSERT_EQ(s.parts, 1);
    const PartView v = View(s.lines[0]);
    EXPECT_EQ(v.text, Cp1250ToUtf16(text));
    // A quote becomes %~ and a CR LF pair becomes %n, so the text field can neither end early nor
    // break the line.
    EXPECT_EQ(v.line.partText, "Say %~hi%~%nnext line");
    EXPECT_EQ(UnescapePartText(v.line.partText), text);
    // The length and the hex PDU contain no quotes, so the first comma followed by a quote opens
    // the text field.
    EXPECT_EQ(s.lines[0].substr(s.lines[0].find(",\"")),
              ",\"Say %~hi%~%nnext line\",\"mk\",1,1,+48601234567");
}

TEST(SplitSmsText, EmptyOrSpacesOnlyGiveNoParts) {
    for (const char* text : {"", " ", "     "}) {
        // The earlier entry shows that a call giving no parts leaves the caller's list alone
        // instead of clearing it.
        std::vector<std::string> lines = {"kept"};
        uint8_t reference = 7;
        EXPECT_EQ(SplitSmsText(kNumber, text, "", 5, false, false, false, reference, lines), 0);
        EXPECT_EQ(lines, std::vector<std::string>{"kept"});
        EXPECT_EQ(reference, 7);
    }
}

TEST(SplitSmsText, MarkerIsWrittenUnchanged) {
    std::vector<std::string> lines;
    uint8_t reference = 0;
    // The comma lies inside the quoted marker field, so the parser must not take it for a
    // separator.
    SplitSmsText(kNumber, "x", "a,b", 5, false, false, false, reference, lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ParseSendQueueLine(lines[0]).marker, "a,b");
}

TEST(SplitSmsText, FlashAndStatusReportReachThePdu) {
    std::vector<std::string> lines;
    uint8_t reference = 0;
    SplitSmsText(kNumber, "x", "", 5, true, false, true, reference, lines);
    const std::string pdu = ParseSendQueueLine(lines[0]).pdu;
    // 0x11 with the status report request bit, 0x20, added.
    EXPECT_EQ(pdu.substr(2, 2), "31");
    // The protocol identifier 00, then the data coding 10: message class 0, which is flash, in
    // 7-bit coding.
    EXPECT_EQ(pdu.substr(22, 4), "0010");
}

struct SplitErrorCase {
    const char* name;
    std::string number;
    const char* message;
};

void PrintTo(const SplitErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitErrorTest : public ::testing::TestWithParam<SplitErrorCase> {};

// 400 letters would need several joined parts and so use up a reference. The error must leave the
// caller's value at 9, or a failed send would skip a number.
TEST_P(SplitErrorTest, RaisesAndKeepsTheReference) {
    std::vector<std::string> lines;
    uint8_t reference = 9;
    try {
        SplitSmsText(GetParam().number, Letters(400), "", 5, false, false, false, reference, lines);
        FAIL() << "no error";
    } catch (const EncodeError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(reference, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, SplitErrorTest,
    ::testing::Values(SplitErrorCase{"LetterInNumber", "+48ABC",
                                     "Error encoding PDU: Invalid character in number"},
                      SplitErrorCase{"NumberTooLong", std::string(21, '1'),
                                     "Error encoding PDU: Number too long"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SplitSmsText, MergeLimitOutOfRange) {
    std::vector<std::string> lines;
    uint8_t reference = 0;
    // The header stores a group's total in one octet, so 255 is the most it can count, and a limit
    // of 1 could never join two parts.
    EXPECT_THROW(SplitSmsText(kNumber, "x", "", 1, false, false, false, reference, lines),
                 std::invalid_argument);
    EXPECT_THROW(SplitSmsText(kNumber, "x", "", 256, false, false, false, reference, lines),
                 std::invalid_argument);
}

TEST(SendQueueLine, ParsesTheSevenFields) {
    // Fields come back without their quotes but still escaped; UnescapePartText is a separate
    // step.
    const SendQueueLine f = ParseSendQueueLine(
        "16,0011000B918406214365F70000AD02C834,\"a%~b%nc\",\"tag, x\",2,3,+48601234567");
    EXPECT_EQ(f.tpduLength, "16");
    EXPECT_EQ(f.pdu, "0011000B918406214365F70000AD02C834");
    EXPECT_EQ(f.partText, "a%~b%nc");
    EXPECT_EQ(f.marker, "tag, x");
    EXPECT_EQ(f.partNumber, "2");
    EXPECT_EQ(f.partCount, "3");
    EXPECT_EQ(f.number, "+48601234567");
    EXPECT_EQ(UnescapePartText(f.partText), "a\"b\r\nc");
    // A quoted field that never closes is an error, not a shorter line.
    EXPECT_THROW(ParseSendQueueLine("1,00,\"open"), AbortError);
}

TEST(GroupMarker, IsZeroPadded) {
    // Two digits on each side keep the marker at seven characters, the size that CountParts
    // assumes for its placeholder.
    EXPECT_EQ(GroupMarker(2, 3), "<02z03>");
    // The arguments are reference, total, part, in the order in which the octets appear.
    EXPECT_EQ(ConcatenationHeader(0xAB, 2, 1), "050003AB0201");
}

// ------------------------------------------------ reference comparison

namespace literal {

// The splitting rules taken word for word: every size found by building the
// whole PDU and dropping one character at a time.
struct Job {
    std::string number;
    // The merge limit: the most parts that may share one reference.
    int m;
    bool flash, special, report;
};

// Builds the complete PDU for one candidate part and measures it. The optional outputs are filled
// even when the part is too long, so callers that keep them must shrink the text first.
bool Fits(const Job& job, const std::string& partText, const std::string& header,
          std::string* pdu = nullptr, int* tpdu = nullptr) {
    TSMSD e;
    e.Number = job.number;
    e.SetText(Cp1250ToUtf16(partText));
    // Set after SetText, so that it replaces the coding chosen from the text.
    if (job.special) e.Coding = smsCodingUCS2;
    e.SetUserDataHeader(header);
    e.Flash = job.flash;
    e.StatusReport = job.report;
    const std::string built = e.BuildSubmitPdu();
    if (pdu) *pdu = built;
    if (tpdu) *tpdu = e.TpduLength;
    // Which limit binds depends on the number. A 12-octet DA reaches 154 first, at 136 octets of
    // user data, while "112" with its 4-octet DA stops at 140 with a TPDU of only 150.
    return e.TpduLength <= 154 && e.UserDataOctets <= 140;
}

// Drops characters from the end until mark, text and header fit together; the mark itself is never
// cut. Dropping one can also change the coding: with a ł at index 150, a joined part shrinks to
// the 150 letters before it and is 7-bit again.
void Shrink(const Job& job, std::string& chunk, const std::string& mark,
            const std::string& header) {
    while (!Fits(job, mark + chunk, header)) {
        if (chunk.empty()) throw std::runtime_error("nothing fits");
        chunk.pop_back();
    }
}

// Counts the parts without keeping them. The header is also an output: it stays empty when the
// text fits one plain part, and otherwise keeps a dummy value that the next call starts from.
int CountParts(const Job& job, std::string text, bool markers, std::string& header,
               uint8_t reference) {
    int count = 0;
    while (true) {
        std::string chunk = text.substr(0, 160);
        // Stands in for the real marker, whose group total is not known yet. Only its length and
        // its one-septet characters matter.
        const std::string mark = markers && count % job.m == 0 ? "(01z01)" : "";
        Shrink(job, chunk, mark, header);
        // Decided before a header is added, because a single part has the full 160 septets.
        if (count == 0 && chunk.size() == text.size()) return 1;
        if (header.empty()) {
            // The chunk was sized without a header, so it is shrunk again. Only the header's
            // length affects the size, not its numbers.
            header = ConcatenationHeader(reference, 1, 1);
            Shrink(job, chunk, mark, header);
        }
        ++count;
        text.erase(0, chunk.size());
        if (text.empty()) return count;
    }
}

int Split(const Job& job, std::string text, uint8_t& reference, std::vector<std::string>& lines) {
    lines.clear();
    std::string header;
    // Markers depend on the count without them, yet they take room and can raise it. With a limit
    // of 3, 609 letters make 4 bare parts but 5 with markers: 146 + 153 + 153 + 146 + 11. Hence
    // the second count.
    const bool markers = CountParts(job, text, false, header, reference) > job.m;
    const int n = CountParts(job, text, markers, header, reference);
    const int groups = (n - 1) / job.m + 1;
    int k = 1, g = 0;
    for (int i = 1; !text.empty(); ++i) {
        // A last group of one part has nothing to join and goes out without a header. This also
        // covers a text of a single part.
        const bool alone = i == n && n - (groups - 1) * job.m == 1;
        // Full groups count job.m parts and the last one counts the rest: for n = 5 and a limit of
        // 3, parts 1 to 3 get 3 and parts 4 and 5 get 2.
        const int tt = std::min(n - ((i - 1) / job.m) * job.m, job.m);
        const std::string partHeader =
            alone ? "" : ConcatenationHeader((reference + g) % 256, tt, k);
        const std::string mark =
            markers && (i - 1) % job.m == 0 ? GroupMarker((i - 1) / job.m + 1, groups) : "";
        std::string chunk = text.substr(0, 160);
        Shrink(job, chunk, mark, partHeader);
        std::string pdu;
        int tpdu = 0;
        Fits(job, mark + chunk, partHeader, &pdu, &tpdu);
        lines.push_back(std::to_string(tpdu) + "," + pdu + ",\"" + EscapePartText(mark + chunk) +
                        "\",\"mk\"," + std::to_string(i) + "," + std::to_string(n) + "," +
                        job.number);
        text.erase(0, chunk.size());
        // k numbers the parts within a group and g counts the finished groups, which offsets the
        // reference for the next one.
        if (++k > job.m) {
            k = 1;
            ++g;
        }
    }
    if (n >= 2) {
        // Each group before the last is full and uses one reference; the last uses one only if it
        // has at least two parts. With a limit of 3, n = 7 adds 2 + 0 and n = 5 adds 1 + 1. The
        // cast wraps at 256.
        const int lastGroup = (n - 1) / job.m;
        reference =
            static_cast<uint8_t>(reference + lastGroup + (n - lastGroup * job.m >= 2 ? 1 : 0));
    }
    return n;
}

} // namespace literal

TEST(SplitSmsText, MatchesTheCharacterByCharacterRules) {
    // Pieces that change the coding or the septet count, so that sizes and
    // codings vary inside a part.
    const std::vector<std::string> pieces = {
        "a",          "b",          "Z",  " ",          "1",          "{",
        "}",          "\x80" /*€*/, "^",  "\xB0" /*°*/, "\xE9" /*é*/, "\xB3" /*ł*/,
        "\x9C" /*ś*/, "\r\n",       "\"", "@",          "\xC4" /*Ä*/};
    const std::vector<std::string> numbers = {"+48601234567", "601234567", "112",
                                              "+48601234567890123456", "12345678901234567890"};
    // The fixed seed, with plain remainders instead of library distributions, gives the same cases
    // on every run, so a failing round number can be reproduced.
    std::mt19937 random(20240601);
    for (int round = 0; round < 250; ++round) {
        literal::Job job;
        job.number = numbers[random() % numbers.size()];
        // Limits of 2 to 5 are small enough for texts of this length to spread over several
        // groups.
        job.m = 2 + static_cast<int>(random() % 4);
        job.flash = random() % 2;
        job.special = random() % 5 == 0;
        job.report = random() % 2;
        // Texts mostly of one kind with sprinkles of others.
        const size_t length = random() % 1100 + 1;
        const size_t main = random() % pieces.size();
        std::string text;
        // A two-character line break can take the text one past the drawn length.
        while (text.size() < length)
            text += random() % 6 == 0 ? pieces[random() % pieces.size()] : pieces[main];
        const uint8_t start = static_cast<uint8_t>(random());

        SCOPED_TRACE("round " + std::to_string(round));
        uint8_t expectedReference = start;
        std::vector<std::string> expected;
        // The reference splitter runs on its own copy of the start value, since both splitters
        // change the reference in place.
        const int expectedParts = literal::Split(job, text, expectedReference, expected);

        uint8_t reference = start;
        std::vector<std::string> lines;
        const int parts = SplitSmsText(job.number, text, "mk", job.m, job.flash, job.special,
                                       job.report, reference, lines);
        ASSERT_EQ(parts, expectedParts);
        ASSERT_EQ(lines, expected);
        ASSERT_EQ(reference, expectedReference);
    }
}

namespace {

// The parts of a 16-bit text and what each PDU carries, read back whole
// (emoji included) from the PDU itself.
struct WideSplit {
    // The codings and texts run parallel to the lines, one entry per part.
    int parts = 0;
    uint8_t reference = 0x20;
    std::vector<std::string> lines;
    std::vector<std::u16string> texts; // per part, from the PDU
    std::vector<int> codings;          // per part, TP-DCS >> 2 & 3
};

WideSplit SplitWide(std::u16string_view text, int mergeMax = 5) {
    WideSplit s;
    s.parts = SplitSmsText16(kNumber, text, "mk", mergeMax, false, false, s.reference, s.lines);
    for (const std::string& line : s.lines) {
        const std::string pdu = ParseSendQueueLine(line).pdu;
        TSMS sms;
        sms.ParsePdu(pdu);
        s.codings.push_back(sms.Coding);
        // The placeholder keeps the lists aligned and turns an undecodable PDU into a visible
        // mismatch.
        s.texts.push_back(ReceivedText16(pdu).value_or(u"<unreadable>"));
    }
    return s;
}

std::u16string Joined(const std::vector<std::u16string>& texts) {
    std::u16string joined;
    for (const std::u16string& text : texts)
        joined += text;
    return joined;
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::u16string RepeatWide(std::u16string_view piece, size_t times) {
    std::u16string s;
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

} // namespace

// Coding per text, the part count, and the text each part carries: the
// joined parts give the text back, and no part starts or ends in the middle
// of an emoji or an escape pair.
TEST(SplitSmsText16, CodingAndPartBoundaries) {
    // The emoji pairs show cuts that move: of 300 units, part 1 takes 67 and ends after an "a",
    // and the next three stop at 66 because unit 67 would be a high surrogate, leaving 35 for the
    // fifth.
    const struct {
        const char* name;
        std::u16string text;
        int parts;
        int coding;
        std::u16string firstPartEnd; // the last units of part 1
    } cases[] = {
        {"Cyrillic, emoji and Polish letters: one UCS-2 part", u"Привіт 🙂 Zażółć", 1,
         2, u"Zażółć"},
        {"GSM with extension characters: one 7-bit part", u"Cena {10€} ~ [ok] Δ", 1, 0, u"Δ"},
        {"70 units: one UCS-2 part", RepeatWide(u"Я", 68) + u"🙂", 1, 2, u"Я🙂"},
        // 67 units fit a joined UCS-2 part: the emoji would be cut after its
        // first half, so it opens the second part.
        {"emoji at a UCS-2 part boundary", RepeatWide(u"Я", 66) + u"🙂" + RepeatWide(u"ж", 10), 2,
         2, u"ЯЯ"},
        {"emoji pairs over many parts", RepeatWide(u"a🙂", 100), 5, 2, u"🙂a"},
        // 153 septets fit a joined 7-bit part: "€" (escape + septet) at
        // 153-154 goes whole into the second part.
        {"escape pair at a 7-bit part boundary", RepeatWide(u"a", 152) + u"€" + RepeatWide(u"b", 9),
         2, 0, u"aa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WideSplit s = SplitWide(c.text);
        ASSERT_EQ(s.parts, c.parts);
        ASSERT_EQ(s.texts.size(), static_cast<size_t>(c.parts));
        // Holds because no case exceeds the merge limit of 5, so no group markers are mixed into
        // the text.
        EXPECT_EQ(Joined(s.texts), c.text);
        const std::u16string& first = s.texts.front();
        ASSERT_GE(first.size(), c.firstPartEnd.size());
        EXPECT_EQ(first.substr(first.size() - c.firstPartEnd.size()), c.firstPartEnd);
        for (size_t i = 0; i < s.texts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s.codings[i], c.coding);
            EXPECT_FALSE(IsHighSurrogate(s.texts[i].back()));
            EXPECT_FALSE(IsLowSurrogate(s.texts[i].front()));
            EXPECT_LE(std::stoi(ParseSendQueueLine(s.lines[i]).tpduLength), 154);
            // The line keeps the part's whole text; its 8-bit text is what
            // code page 1250 holds of it.
            const SendQueueLine line = ParseSendQueueLine(s.lines[i]);
            EXPECT_EQ(line.text16, s.texts[i]);
            EXPECT_EQ(line.partText, EscapePartText(Utf16ToCp1250(s.texts[i])));
        }
    }
}

TEST(SplitSmsText16, GroupsMarkersReferenceAndOptionsAsThe8BitSplitter) {
    // Seven parts with a merge limit of three: three groups, markers in front.
    const WideSplit s = SplitWide(RepeatWide(u"Ж", 60 * 7), 3);
    ASSERT_EQ(s.parts, 7);
    EXPECT_EQ(s.texts[0].substr(0, 7), u"<01z03>");
    EXPECT_EQ(s.texts[3].substr(0, 7), u"<02z03>");
    EXPECT_EQ(s.texts[6].substr(0, 7), u"<03z03>");
    EXPECT_EQ(s.reference, 0x22) << "two joined groups, the last part alone";

    std::vector<std::string> lines;
    uint8_t reference = 0;
    // Unlike the 8-bit call there is no special flag here; the two booleans are flash and status
    // report.
    ASSERT_EQ(SplitSmsText16(kNumber, u"Ж", "", 5, true, true, reference, lines), 1);
    const std::string pdu = ParseSendQueueLine(lines[0]).pdu;
    EXPECT_EQ(pdu.substr(2, 2), "31");
    EXPECT_EQ(pdu.substr(22, 4), "0018") << "flash, UCS-2";

    for (const char16_t* blank : {u"", u"   "}) {
        lines = {"kept"};
        EXPECT_EQ(SplitSmsText16(kNumber, blank, "", 5, false, false, reference, lines), 0);
        EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    }
    EXPECT_THROW(SplitSmsText16("+48x", u"Ж", "", 5, false, false, reference, lines), EncodeError);
}

TEST(SplitSmsText16, OldSevenFieldLinesReadWithoutAWideText) {
    const SendQueueLine old =
        ParseSendQueueLine("13,0011000B914806214365F70000A70161,\"a\",\"\",1,1,"
                           "+48601234567");
    EXPECT_EQ(old.number, "+48601234567");
    EXPECT_TRUE(old.text16.empty());
    // The 8-bit splitter writes no eighth field: its lines stay as they were.
    const Split s = SplitText("Zażółć");
    // Six commas separate seven fields; neither the text nor the marker contains one.
    EXPECT_EQ(std::count(s.lines[0].begin(), s.lines[0].end(), ','), 6);
}
