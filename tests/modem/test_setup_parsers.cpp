/*
 * Feeds literal modem replies to the setup parsers and compares the command they choose or the
 * numbers they read, with no device or simulator involved. For AT+CNMI the tests follow the whole
 * negotiation: the first command chosen, the ordered list of values to fall back on, and whether
 * the settings read back still match what was set. The remaining tests cover the caller ID and
 * multi-message modes, the memory and phone book figures with their fallback values, and the
 * cleaning of identity lines.
 */
#include "setup_parsers.h"

#include <gtest/gtest.h>

using namespace celloblip;

struct CnmiCase {
    const char* reply;
    // Decides the mt value: for the same offer of (0-3), true expects mt 1, a stored message that
    // is announced, and false expects mt 2, direct delivery.
    bool store;
    const char* command;
};

class CnmiTest : public ::testing::TestWithParam<CnmiCase> {};

TEST_P(CnmiTest, ChoosesParameters) {
    const auto& c = GetParam();
    const TCapability cap = ParseCNMITest(c.reply, c.store);
    EXPECT_EQ(cap.Command, c.command);
    // A bare AT is the mark of a reply with no usable choice, as in the last row, which breaks off
    // inside the second group. The std::string makes this a comparison of text, not of pointers.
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
    // The range offers 2 as well, yet 1 is the value to choose.
    EXPECT_EQ(ParseCMMSTest("\r\n+CMMS: (0-2)\r\n\r\nOK\r\n").Command, "AT+CMMS=1");
}

TEST(MemoryFigures, CpmsCpbrCpbs) {
    UsedTotal figures{};
    ASSERT_TRUE(ParseCPMS("\r\n+CPMS: 3,20,5,20,3,20\r\n\r\nOK\r\n", -88, figures));
    EXPECT_EQ(figures.used, 3);
    EXPECT_EQ(figures.total, 20);
    // An unreadable number still counts as a +CPMS reply: the call succeeds and used takes the
    // fallback, here -88. Without a +CPMS line the call returns false.
    ASSERT_TRUE(ParseCPMS("+CPMS: x,", -88, figures));
    EXPECT_EQ(figures.used, -88);
    EXPECT_FALSE(ParseCPMS("\r\nOK\r\n", -88, figures));

    const BookFormat book = ParseCPBRTest("\r\n+CPBR: (1-250),40,14\r\n\r\nOK\r\n", -55);
    EXPECT_EQ(book.size, 250);
    EXPECT_EQ(book.numberLength, 40);
    EXPECT_EQ(book.textLength, 14);
    // Without a +CPBR line the size falls back to 1, while the number length takes the caller's
    // fallback, here -44.
    const BookFormat none = ParseCPBRTest("ERROR", -44);
    EXPECT_EQ(none.size, 1);
    EXPECT_EQ(none.numberLength, -44);
    EXPECT_EQ(ParseCPBSUsed("\r\n+CPBS: \"SM\",7,250\r\n"), 7);
    EXPECT_EQ(ParseCPBSUsed("OK"), 1);
}

// A device that refuses the chosen AT+CNMI gets the next value it offers.
TEST(CnmiBargain, ValuesToTryBestFirst) {
    // In the first row mode 2, mt 1 and bm 0 stay fixed. The last value goes from 1 to 0, and
    // within each of these ds runs 1, 2, 0, which gives six commands.
    const struct {
        const char* name;
        const char* reply;
        bool store;
        std::vector<std::string> commands;
    } cases[] = {
        {"QualcommDs1Refused",
         "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)",
         true,
         {"AT+CNMI=2,1,0,1,1", "AT+CNMI=2,1,0,2,1", "AT+CNMI=2,1,0,0,1", "AT+CNMI=2,1,0,1,0",
          "AT+CNMI=2,1,0,2,0", "AT+CNMI=2,1,0,0,0"}},
        {"NoStatusReportsOffered", "+CNMI: (0-2),(0-3),(0),(0),(0)", true, {"AT+CNMI=2,1,0,0,0"}},
        // Direct delivery first, then the announcement of a stored message.
        {"DirectThenStored",
         "+CNMI: (0-2),(0-3),(0),(0,2),(0)",
         false,
         {"AT+CNMI=2,2,0,0,0", "AT+CNMI=2,2,0,2,0", "AT+CNMI=2,1,0,0,0", "AT+CNMI=2,1,0,2,0"}},
        // No mt=2 offered (Cinterion, Sony Ericsson): 1 is the choice.
        {"NoDirectDelivery",
         "+CNMI: (0,1,2),(0,1,3),(0,2),(0,1),(0,1)",
         false,
         {"AT+CNMI=2,1,0,1,1", "AT+CNMI=2,1,0,0,1", "AT+CNMI=2,1,0,1,0", "AT+CNMI=2,1,0,0,0"}},
        {"Unreadable", "+CNMI: (0-2", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> commands;
        for (const TCapability& choice : CnmiChoices(c.reply, c.store))
            commands.push_back(choice.Command);
        // Comparing whole vectors checks order and length together. An unreadable reply must give
        // an empty list here, not the bare AT of ParseCNMITest.
        EXPECT_EQ(commands, c.commands);
    }
}

TEST(CnmiBargain, SetupLostWhenTheIndicationsAreOff) {
    const struct {
        const char* reply;
        bool lost;
    } cases[] = {
        {"\r\n+CNMI: 2,1,0,1,0\r\n\r\nOK\r\n", false},
        {"\r\n+CNMI: 0,0,0,0,0\r\n\r\nOK\r\n", true}, // a device back at its defaults
        {"+CNMI: 2,2,0,0,0\r\n", true},
        {"\r\nOK\r\n", false}, // nothing to compare
    };
    for (const auto& c : cases)
        EXPECT_EQ(CnmiSetupLost(c.reply, "AT+CNMI=2,1,0,1,0"), c.lost) << c.reply;
}

TEST(Identity, ValueWithoutTheCommandsOwnPrefix) {
    // Only the prefix of the command that was asked is removed, so "Revision: " stays in the
    // answer to AT+CGMR. Enclosing quotes and outer blanks go as well.
    const struct {
        const char* line;
        const char* command;
        const char* value;
    } cases[] = {
        {"356938035643809", "AT+CGSN", "356938035643809"},
        {"+CGSN: 356938035643809", "AT+CGSN", "356938035643809"},
        {"+CGSN: \"356938035643809\"", "AT+CGSN", "356938035643809"},
        {"+CGMI: \"SIMCOM_Ltd\"", "AT+CGMI", "SIMCOM_Ltd"},
        {"Revision: EC25EFAR06A06M4G", "AT+CGMR", "Revision: EC25EFAR06A06M4G"},
        {"  OK  ", "ATI2", "OK"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdentityField(c.line, c.command), c.value) << c.line;
}
