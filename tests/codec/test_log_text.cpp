// A value from outside stays on its one log line.
#include "log_text.h"

#include <gtest/gtest.h>

using celloblip::OneLogLine;

namespace {

struct LogLineCase {
    const char* name;
    std::string text;
    std::string line;
};

class OneLogLineTest : public ::testing::TestWithParam<LogLineCase> {};

TEST_P(OneLogLineTest, KeepsTheTextOnOneLine) {
    EXPECT_EQ(OneLogLine(GetParam().text), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneLogLineTest,
    ::testing::Values(
        LogLineCase{"Plain", "  SMS od: +48600100200 ---> ok", "  SMS od: +48600100200 ---> ok"},
        // The forged line of an alphanumeric sender.
        LogLineCase{"ForgedLine", "BANK\n12:00:00  Dzwoni: 600", "BANK 12:00:00  Dzwoni: 600"},
        LogLineCase{"CrLfAndTab", "a\r\nb\tc\vd\fe", "a  b c d e"},
        LogLineCase{"TerminalEscape", "x\x1B[2Jy", "x\\x1B[2Jy"},
        LogLineCase{"NulAndBellAndDel", std::string("a\0b\x07\x7F", 5), "a\\x00b\\x07\\x7F"},
        // Unassigned bytes of the code page become C1 controls in UTF-8.
        LogLineCase{"CodePageC1", "\x81\x83\x88\x90\x98", "\\x81\\x83\\x88\\x90\\x98"},
        // Polish letters and the code page's punctuation stay.
        LogLineCase{"PolishLetters", "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF \x80\x84",
                    "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF \x80\x84"},
        LogLineCase{"Empty", "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
