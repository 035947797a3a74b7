// The SIM's replies as real devices write them, read without a device.
#include "sim_replies.h"

#include <gtest/gtest.h>

using namespace celloblip;

TEST(SimReplies, LockOfEachCpinAnswer) {
    // The answer must match as a whole: SIM PIN2 and PH-SIM PIN both contain "SIM PIN" but ask for
    // other codes. A reply without a +CPIN line gives Other, never Ready.
    const std::pair<const char*, SimLock> rows[] = {
        {"\r\n+CPIN: READY\r\n\r\nOK\r\n", SimLock::Ready},
        {"\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", SimLock::Pin},
        {"\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n", SimLock::Puk},
        {"\r\n+CPIN: \"SIM PIN\"\r\n\r\nOK\r\n", SimLock::Pin}, // quoted by some firmware
        {"\r\n+CPIN: SIM PIN2\r\n\r\nOK\r\n", SimLock::Other},
        {"\r\n+CPIN: PH-SIM PIN\r\n\r\nOK\r\n", SimLock::Other},
        {"\r\nOK\r\n", SimLock::Other},
    };
    for (const auto& [reply, lock] : rows)
        EXPECT_EQ(ParseSimLock(reply), lock) << reply;
}

TEST(SimReplies, PinAttemptsOfTheStandardAndTheVendorForm) {
    // An empty result means the number is unknown, which differs from 0 attempts left. In "SIM
    // PIN,2,3" the 2 is what remains and the 3 is the default; "SC" is Quectel's name for the SIM
    // PIN, and "P2" is PIN2.
    const std::pair<const char*, std::optional<int>> rows[] = {
        {"\r\n+CPINR: SIM PIN,2,3\r\n\r\nOK\r\n", 2},
        // All codes listed, the PIN's not first.
        {"\r\n+CPINR: SIM PUK,10,10\r\n+CPINR: SIM PIN,1,3\r\n\r\nOK\r\n", 1},
        {"\r\n+QPINC: \"SC\",3,10\r\n\r\nOK\r\n", 3}, // Quectel
        {"\r\n+QPINC: \"P2\",3,10\r\n\r\nOK\r\n", std::nullopt},
        {"\r\n+CPINR: SIM PIN,x,3\r\n\r\nOK\r\n", std::nullopt},
        {"\r\nOK\r\n", std::nullopt},
    };
    for (const auto& [reply, left] : rows)
        EXPECT_EQ(ParsePinAttempts(reply), left) << reply;
}

TEST(SimReplies, IndicatorPositionInTheCindList) {
    // Siemens-style list with nested ranges; "smsfull" is the seventh.
    const std::string list =
        "\r\n+CIND: (\"call\",(0,1)),(\"service\",(0,1)),(\"callsetup\",(0-3)),"
        "(\"battchg\",(0-5)),(\"signal\",(0-5)),(\"roam\",(0,1)),(\"smsfull\",(0,1))\r\n\r\nOK\r\n";
    // Positions count from 1, as in +CIEV, and commas inside the ranges do not advance them.
    EXPECT_EQ(ParseIndicatorIndex(list, "smsfull"), 7);
    EXPECT_EQ(ParseIndicatorIndex(list, "call"), 1);
    EXPECT_EQ(ParseIndicatorIndex(list, "message"), std::nullopt);
    EXPECT_EQ(ParseIndicatorIndex("\r\nOK\r\n", "smsfull"), std::nullopt);
}

TEST(SimReplies, UssdResultsAndTheirText) {
    // The parser leaves the text as received. DecodeUssdText then takes four hex digits per
    // character: 005A is Z and 0142 is ł.
    const auto answer = ParseUssdResult("+CUSD: 0,\"005A0142\",72");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0);
    EXPECT_EQ(answer->text, "005A0142");
    EXPECT_EQ(answer->dcs, 72);
    EXPECT_EQ(DecodeUssdText(answer->text, "UCS2"), u"Z\u0142");
    // A comma inside the text does not split it.
    EXPECT_EQ(ParseUssdResult("+CUSD: 0,\"Saldo 1,50 PLN\",15")->text, "Saldo 1,50 PLN");
    EXPECT_EQ(ParseUssdResult("+CUSD: 4")->status, 4);
    EXPECT_FALSE(ParseUssdResult("+CUSD: x"));
    // "GSM": septets one per byte; 0x5B is A with diaeresis, not "[".
    EXPECT_EQ(DecodeUssdText("\x5B"
                             "1",
                             "GSM"),
              u"\u00C41");
    // The name comes back in capitals, the form in which DecodeUssdText is given it above.
    EXPECT_EQ(ParseCharset("\r\n+CSCS: \"ucs2\"\r\n\r\nOK\r\n"), "UCS2");
}

TEST(SimReplies, OnlyPlainCodesGoIntoCommands) {
    for (const char* good : {"*101#", "*100*1#", "#123#", "1234"})
        EXPECT_TRUE(IsValidUssdCode(good)) << good;
    // One wrong character anywhere spoils the code, even a trailing blank, and a lone # has no
    // digits.
    for (const char* bad : {"", "#", "*101#\"", "*101#;", "*101#\r", "*1O1#", "*101# "})
        EXPECT_FALSE(IsValidUssdCode(bad)) << bad;
    EXPECT_TRUE(IsValidPin("0000"));
    EXPECT_TRUE(IsValidPin("12345678"));
    // Both sides of the 4 to 8 digit limit are tried, then a letter, a quote and an empty PIN.
    for (const char* bad : {"123", "123456789", "12a4", "12\"4", ""})
        EXPECT_FALSE(IsValidPin(bad)) << bad;
}
