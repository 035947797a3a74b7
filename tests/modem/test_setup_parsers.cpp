#include "setup_parsers.h"

#include <gtest/gtest.h>

using namespace celloblip;

struct CnmiCase {
    const char* reply;
    bool store;
    const char* command;
};

class CnmiTest : public ::testing::TestWithParam<CnmiCase> {};

TEST_P(CnmiTest, ChoosesParameters) {
    const auto& c = GetParam();
    const TCapability cap = ParseCNMITest(c.reply, c.store);
    EXPECT_EQ(cap.Command, c.command);
    EXPECT_EQ(cap.Usable, std::string(c.command) != "AT");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CnmiTest,
    ::testing::Values(CnmiCase{"\r\n+CNMI: (0-2),(0-3),(0,2),(0,1),(0,1)\r\n\r\nOK\r\n", true,
                               "AT+CNMI=2,1,0,1,1"},
                      CnmiCase{"\r\n+CNMI: (0-2),(0-3),(0,2),(0,1),(0,1)\r\n\r\nOK\r\n", false,
                               "AT+CNMI=2,2,0,1,1"},
                      CnmiCase{"+CNMI: (0,1,2,3),(0,1,2,3),(0,2),(0,1),(0,1)", true,
                               "AT+CNMI=2,1,0,1,1"},
                      // Stored messages are announced wherever the mt group offers 1.
                      CnmiCase{"+CNMI: (1,2),(1,2,3),(0),(0),(0,1)", true, "AT+CNMI=2,1,0,0,1"},
                      CnmiCase{"+CNMI: (0,2),(0,2,3),(0),(0),(0)", true, "AT+CNMI=2,0,0,0,0"},
                      CnmiCase{"+CNMI: (1),(1),(0),(0),(0)", false, "AT+CNMI=1,1,0,0,0"},
                      CnmiCase{"+CNMI: (0-2),(0-3", true, "AT"}));

TEST(ModeTest, ClipAndCmmsDigits) {
    struct Case {
        const char* reply;
        const char* clip;
    } cases[] = {
        {"\r\n+CLIP: (0,1)\r\n\r\nOK\r\n", "AT+CLIP=1"},
        {"\r\n+CLIP: (0-1)\r\n\r\nOK\r\n", "AT+CLIP=1"},
        {"\r\n+CLIP: (0,1,2)\r\n\r\nOK\r\n", "AT+CLIP=1"},
        {"\r\n+CLIP: (0)\r\n\r\nOK\r\n", "AT+CLIP=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(ParseCLIPTest(c.reply).Command, c.clip);
    }
    EXPECT_EQ(ParseCMMSTest("\r\n+CMMS: (0-2)\r\n\r\nOK\r\n").Command, "AT+CMMS=1");
}

TEST(MemoryFigures, CpmsCpbrCpbs) {
    UsedTotal figures{};
    ASSERT_TRUE(ParseCPMS("\r\n+CPMS: 3,20,5,20,3,20\r\n\r\nOK\r\n", -88, figures));
    EXPECT_EQ(figures.used, 3);
    EXPECT_EQ(figures.total, 20);
    ASSERT_TRUE(ParseCPMS("+CPMS: x,", -88, figures));
    EXPECT_EQ(figures.used, -88);
    EXPECT_FALSE(ParseCPMS("\r\nOK\r\n", -88, figures));

    const BookFormat book = ParseCPBRTest("\r\n+CPBR: (1-250),40,14\r\n\r\nOK\r\n", -55);
    EXPECT_EQ(book.size, 250);
    EXPECT_EQ(book.numberLength, 40);
    EXPECT_EQ(book.textLength, 14);
    const BookFormat none = ParseCPBRTest("ERROR", -44);
    EXPECT_EQ(none.size, 1);
    EXPECT_EQ(none.numberLength, -44);
    EXPECT_EQ(ParseCPBSUsed("\r\n+CPBS: \"SM\",7,250\r\n"), 7);
    EXPECT_EQ(ParseCPBSUsed("OK"), 1);
}
