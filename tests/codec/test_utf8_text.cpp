/*
 * Checks the UTF-8 and UTF-16 conversions against tables of cases. Well-formed text has to survive
 * both directions, while malformed input is checked in one direction only, since a replacement
 * character no longer tells which bytes it stood for.
 */
#include "utf8_text.h"

#include <gtest/gtest.h>

using namespace celloblip;

TEST(Utf8Text, ConvertsBothWaysWithEmojiAsSurrogatePairs) {
    const struct {
        const char* name;
        std::string utf8;
        std::u16string text;
    } cases[] = {
        {"ASCII", "abc;123", u"abc;123"},
        {"Polish and Cyrillic", "Zażółć Привіт", u"Zażółć Привіт"},
        {"emoji", "\xF0\x9F\x99\x82 ok", u"\U0001F642 ok"},
        {"Greek capitals", "ΔΦΓΛΩΠΨΣΘΞ", u"ΔΦΓΛΩΠΨΣΘΞ"},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.text);
        EXPECT_EQ(Utf16ToUtf8(c.text), c.utf8);
    }
}

TEST(Utf8Text, MalformedInputBecomesReplacementCharactersAndTheRestStays) {
    const struct {
        const char* name;
        std::string utf8;
        std::u16string text;
    } cases[] = {
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"sequence cut by ASCII", "a\xC5z", u"a\uFFFDz"},
        {"sequence cut at the end", "a\xF0\x9F\x99", u"a\uFFFD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80!", u"\uFFFD!"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"invalid lead byte", "\xFF", u"\uFFFD"},
    };
    // A broken sequence gives one U+FFFD, not one for each byte: F0 9F 99 at the end of the text
    // becomes a single character.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.text);
    }
    // D83D is a high surrogate without its low half, so it becomes EF BF BD, the UTF-8 form of
    // U+FFFD.
    EXPECT_EQ(Utf16ToUtf8(u"a\xD83D"), "a\xEF\xBF\xBD") << "a lone surrogate";
}
