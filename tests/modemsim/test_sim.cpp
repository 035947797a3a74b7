/*
 * Drives the simulated modem over its serial link and compares its answers with the exact text
 * expected. A test sets what it needs in config_ before startLikeGateway, then sends AT commands
 * through client_ and plays the network's part through modem_. Text that the modem sends unasked
 * is fetched with readUntil, in the order in which it came.
 */
#include "sim_fixture.h"

// The SIM's life: its PIN and PUK with their attempts, USSD answers in the
// selected character set, and a memory that fills up.
namespace celloblip::modemsim::testing {
namespace {

// Hand-built SMS-DELIVER from +48601234567, GSM 7-bit text "Hi": 21 octets.
const std::string kDeliver = "07918406010013F0040B918406214365F700006221514020000002C834";

const std::string kOk = "\r\nOK\r\n";
const std::string kWrongCode = "\r\n+CME ERROR: 16\r\n";
const std::string kPinWanted = "\r\n+CME ERROR: 11\r\n";

// Puts CR LF before and after each line, so two neighbours have an empty line between them: +CSQ
// and OK are parted by \r\n\r\n.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "\r\n" + line + "\r\n";
    return text;
}

class SimTest : public SimulatorTest {};

TEST_F(SimTest, WrongPinsCostAttemptsUntilThePukIsWanted) {
    config_.simPin = "1234";
    startLikeGateway();
    EXPECT_EQ(client_->command("AT+CPIN?"), Lines({"+CPIN: SIM PIN", "OK"}));
    // Nothing that needs the SIM works meanwhile; the rest does.
    for (const char* command :
         {"AT+CMGL=4", "AT+CPMS=\"SM\"", "AT+CPBR=1", "AT+CUSD=1,\"*101#\",15"})
        EXPECT_EQ(client_->command(command), kPinWanted) << command;
    EXPECT_EQ(client_->command("AT+CSQ"), Lines({"+CSQ: 15,99", "OK"}));

    EXPECT_EQ(client_->command("AT+CPIN=\"1111\""), kWrongCode);
    // Attempts left come before the full number: one wrong PIN leaves 2 of 3, and the PUK still
    // has 10 of 10.
    EXPECT_EQ(client_->command("AT+CPINR"),
              "\r\n+CPINR: SIM PIN,2,3\r\n+CPINR: SIM PUK,10,10\r\n" + kOk);
    EXPECT_EQ(client_->command("AT+CPIN=\"2222\""), kWrongCode);
    EXPECT_EQ(client_->command("AT+CPINR=\"SIM PIN\""), Lines({"+CPINR: SIM PIN,1,3", "OK"}));
    EXPECT_EQ(client_->command("AT+CPIN=\"3333\""), kWrongCode);
    EXPECT_EQ(client_->command("AT+CPIN?"), Lines({"+CPIN: SIM PUK", "OK"}));
    // The right PIN no longer helps; a wrong PUK costs one of its own.
    EXPECT_EQ(client_->command("AT+CPIN=\"1234\""), kWrongCode);
    // The PIN sent to the blocked card counted as a PUK try, so the PUK falls from 10 to 9 while
    // the PIN stays at 0.
    EXPECT_EQ(client_->command("AT+CPINR=\"SIM*\""),
              "\r\n+CPINR: SIM PIN,0,3\r\n+CPINR: SIM PUK,9,10\r\n" + kOk);
    // The first string is the PUK, the second the PIN that replaces 1234.
    EXPECT_EQ(client_->command("AT+CPIN=\"12345678\",\"4321\""), kOk);
    EXPECT_EQ(client_->command("AT+CPIN?"), Lines({"+CPIN: READY", "OK"}));
    EXPECT_EQ(client_->command("AT+CPMS=\"SM\""), Lines({"+CPMS: 0,20,0,20,0,20", "OK"}));

    // Switched on again, the card asks for its new PIN.
    client_.reset();
    modem_->unplug();
    modem_->replug();
    client_ = std::make_unique<SerialClient>(link());
    ASSERT_TRUE(client_->isOpen());
    // startLikeGateway is not run again after the replug, so here the modem repeats each command
    // before its answer.
    EXPECT_EQ(client_->command("AT+CPIN?"), "AT+CPIN?\r" + Lines({"+CPIN: SIM PIN", "OK"}));
    EXPECT_EQ(client_->command("AT+CPIN=\"4321\""), "AT+CPIN=\"4321\"\r" + kOk);
}

TEST_F(SimTest, ACardWithoutPinIsReadyAndRefusesOne) {
    startLikeGateway();
    EXPECT_EQ(client_->command("AT+CPIN?"), Lines({"+CPIN: READY", "OK"}));
    EXPECT_EQ(client_->command("AT+CPIN=\"1234\""), "\r\n+CME ERROR: 3\r\n");
}

struct UssdCase : NamedCase {
    const char* charset; // selected by AT+CSCS; null: the device's default
    const char* deviceDefault;
    const char* answer; // the network's text, code page 1250
    std::string expected;
};

class UssdTest : public SimTest, public ::testing::WithParamInterface<UssdCase> {};

TEST_P(UssdTest, AnswerComesLaterInTheSelectedCharacterSet) {
    const UssdCase& row = GetParam();
    config_.charset = row.deviceDefault;
    config_.ussdAnswer = row.answer;
    startLikeGateway();
    // A null charset sends no AT+CSCS, which leaves deviceDefault in force.
    if (row.charset) {
        EXPECT_EQ(client_->command(std::string("AT+CSCS=\"") + row.charset + "\""), kOk);
    }
    EXPECT_EQ(client_->command("AT+CUSD=1,\"*101#\",15"), kOk);
    // OK only confirms the request; the answer arrives as a separate +CUSD line. In UCS2 each
    // character becomes four hex digits, so Ok reads 004F006B.
    EXPECT_EQ(client_->readUntil(",15\r\n"), "\r\n" + row.expected + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, UssdTest,
    ::testing::Values(
        UssdCase{{"Gsm"}, nullptr, "GSM", "Saldo 5,00 PLN", "+CUSD: 0,\"Saldo 5,00 PLN\",15"},
        // "\xB3" is code page 1250 for U+0142 (l with stroke).
        UssdCase{
            {"Ucs2Selected"}, "UCS2", "GSM", "Z\xB3oty", "+CUSD: 0,\"005A0142006F00740079\",15"},
        UssdCase{{"Ucs2ByDefault"}, nullptr, "UCS2", "Ok", "+CUSD: 0,\"004F006B\",15"}),
    CaseName());

// TEST_F runs this once with no parameter, so GetParam must not be called here.
TEST_F(UssdTest, RefusedCodesAndAnswers) {
    config_.ussdAnswer.clear();
    startLikeGateway();
    EXPECT_EQ(client_->command("AT+CUSD=1,\"*101#;\",15"), "\r\nERROR\r\n");
    EXPECT_EQ(client_->command("AT+CUSD=1,\"*101#\",15"), kOk);
    EXPECT_EQ(client_->readUntil("+CUSD: 4\r\n"), "\r\n+CUSD: 4\r\n");
}

TEST_F(SimTest, AFullMemoryIsShownByItsIndicatorAndItsError) {
    config_.simCapacity = 2;
    config_.memoryFullError = true;
    startLikeGateway("AT+CNMI=2,1,0,0,0");
    EXPECT_NE(client_->command("AT+CIND=?").find("(\"smsfull\",(0,1))"), std::string::npos);
    modem_->storeSms(Memory::SM, kDeliver, SmsStatus::ReceivedRead);
    // storeSms has filled slot 1 without announcing it; this SMS takes slot 2 of 2, so +CMTI is
    // followed by the full indicator.
    EXPECT_TRUE(modem_->injectSms(kDeliver).stored);
    EXPECT_EQ(client_->readUntil("+CIEV: 7,1\r\n"), Lines({"+CMTI: \"SM\",2", "+CIEV: 7,1"}));
    EXPECT_FALSE(modem_->injectSms(kDeliver).stored);
    // With memoryFullError set, the refused SMS shows up as an unasked error. Deleting one message
    // then frees a slot and clears the indicator.
    EXPECT_EQ(client_->readUntil("322\r\n"), Lines({"+CMS ERROR: 322"}));
    EXPECT_EQ(client_->command("AT+CMGD=1"), kOk);
    EXPECT_EQ(client_->readUntil("+CIEV: 7,0\r\n"), Lines({"+CIEV: 7,0"}));
}

} // namespace
} // namespace celloblip::modemsim::testing
