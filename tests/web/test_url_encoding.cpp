#include "message_sink.h"
#include "url_encoding.h"

#include <gtest/gtest.h>

#include <string_view>

namespace celloblip {
namespace {

using test::Cp;

TEST(UrlValueEncoding, WritesTheExamplesByteByByte) {
    const struct {
        const char* name;
        std::string value;
        const char* encoded;
    } cases[] = {
        {"BlanksSemicolonPercent", "Ala ma kota; 100%", "Ala%20ma%20kota%3B%20100%25"},
        {"PolishLettersInCodePage1250", Cp("Zażółć"), "Za%BF%F3%B3%E6"},
        {"InternationalNumber", "+48600100200", "%2B48600100200"},
        {"NationalNumberUnchanged", "600100200", "600100200"},
        {"WithheldCaller", "unknown", "unknown"},
        {"LineBreaks", "a\r\nb", "a%0D%0Ab"},
        {"KeptPunctuation", "!$'()*,-.", "!$'()*,-."},
        {"NulAndDel", std::string("\0\x7F", 2), "%00%7F"},
        {"Empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeUrlValue(c.value), c.encoded);
    }
}

// Every byte: kept exactly when it is a letter, a digit or one of the nine
// kept punctuation characters; otherwise "%" and two upper-case hex digits.
TEST(UrlValueEncoding, EscapesEveryByteOutsideTheKeptSet) {
    constexpr std::string_view kKept = "!$'()*,-.";
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const char c = static_cast<char>(byte);
        const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= 'a' && byte <= 'z');
        const bool kept = alnum || kKept.find(c) != std::string_view::npos;
        const std::string encoded = EncodeUrlValue(std::string(1, c));
        if (kept) {
            EXPECT_EQ(encoded, std::string(1, c));
        } else {
            char expected[4];
            std::snprintf(expected, sizeof expected, "%%%02X", byte);
            EXPECT_EQ(encoded, expected);
        }
        EXPECT_EQ(DecodeUrlValue(encoded), std::string(1, c));
    }
}

TEST(UrlValueDecoding, RefusesABrokenEscape) {
    for (const char* broken : {"%", "%4", "a%G1", "%1g", "100%"}) {
        SCOPED_TRACE(broken);
        EXPECT_EQ(DecodeUrlValue(broken), std::nullopt);
    }
    EXPECT_EQ(DecodeUrlValue("%4a%4A"), "JJ");
}

} // namespace
} // namespace celloblip
