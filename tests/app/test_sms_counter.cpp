/*
 * Compares the character count, part count and Polish wording of an SMS with a table of texts
 * taken from both sides of the part limits.
 */
#include "cp1250.h"
#include "sms_counter.h"

#include <gtest/gtest.h>

namespace celloblip {
namespace {

// The parts are the splitter's: 160 characters in 7-bit, 153 each when
// joined; 70 in UCS-2, 67 each when joined.
TEST(SmsCounter, CountsAsTheSendWillSplit) {
    // Blanks around the text are not counted, so "  Hi  " gives 2. At 161 characters in 7-bit the
    // joined size applies, 153 + 8, hence two parts; 71 in UCS-2 split as 67 + 4. The noun follows
    // Polish plural rules: 22 znaki, but 71 znaków.
    const struct {
        std::string text;
        bool polish;
        SmsCount count;
        const char* said;
    } rows[] = {
        {"", false, {0, 0, false}, ""},
        {"  Hi  ", false, {2, 1, false}, "2 znaki, 1 część SMS (7-bit)"},
        {std::string(160, 'a'), false, {160, 1, false}, "160 znaków, 1 część SMS (7-bit)"},
        {std::string(161, 'a'), false, {161, 2, false}, "161 znaków, 2 części SMS (7-bit)"},
        {Utf8ToCp1250("Zażółć") + std::string(64, 'a'),
         true,
         {70, 1, true},
         "70 znaków, 1 część SMS (UCS-2)"},
        {std::string(71, 'a'), true, {71, 2, true}, "71 znaków, 2 części SMS (UCS-2)"},
        {std::string(22, 'a'), false, {22, 1, false}, "22 znaki, 1 część SMS (7-bit)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.said);
        const SmsCount count = CountSms(row.text, row.polish, false);
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(SmsCountText(count), row.said);
    }
}

} // namespace
} // namespace celloblip
