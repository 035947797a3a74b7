/*
 * Checks the conversions between code page 1250 bytes, UTF-16 and UTF-8, mostly in both
 * directions, so that a change to one mapping shows up against its reverse.
 */
#include "cp1250.h"

#include <gtest/gtest.h>

using namespace celloblip;

TEST(Cp1250, PolishLettersMapBothWays) {
    // "ĄĆĘŁŃÓŚŻŹąćęłńóśżź" as code page 1250 bytes.
    const std::string bytes =
        "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\xAF\x8F\xB9\xE6\xEA\xB3\xF1\xF3\x9C\xBF\x9F";
    const std::u16string text = u"ĄĆĘŁŃÓŚŻŹąćęłńóśżź";
    EXPECT_EQ(Cp1250ToUtf16(bytes), text);
    EXPECT_EQ(Utf16ToCp1250(text), bytes);
}

TEST(Cp1250, EveryByteSurvivesARoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // Unassigned bytes such as 0x81 take part too, so each needs a UTF-16 value of its own that
    // maps back.
    EXPECT_EQ(Utf16ToCp1250(Cp1250ToUtf16(all)), all);
}

TEST(Cp1250, UnmappedCharactersBecomeQuestionMarks) {
    EXPECT_EQ(Utf16ToCp1250(u"a\u4100\u00C0€"), "a??\x80");
}

TEST(Cp1250, Utf8ConversionsKeepPolishText) {
    EXPECT_EQ(Utf8ToCp1250("Zażółć"), "Za\xBF\xF3\xB3\xE6");
    EXPECT_EQ(Cp1250ToUtf8("Za\xBF\xF3\xB3\xE6"), "Zażółć");
    EXPECT_EQ(Utf8ToCp1250("a\xC3"), "a?");          // cut sequence
    EXPECT_EQ(Utf8ToCp1250("\xE2\x82\xAC"), "\x80"); // euro sign
}
