// The SIM against the simulated modem: its lock and PIN at each connection,
// USSD answers in both character sets, and a memory that fills up.
#include "cp1250.h"
#include "deliver_pdu.h"
#include "engine_fixture.h"

using namespace celloblip;
using namespace celloblip::testing;
using modemsim::Memory;

namespace {

// A copy of what one OnUSSD call delivered, so that a test can examine it after the callback has
// returned.
struct UssdAnswer {
    std::string code;
    int status = -1;
    std::string text;
    std::u16string text16;
};

// Connects the engine's callbacks to counters and vectors, which the tests then wait on or
// compare. The modem is not started here, because each test needs its own SIM settings first.
class SimEngineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        gsm->SetCheckPwrSig(false);
        gsm->OnSIMPINRefused = [this](TOxGSM*) { ++pinRefusals; };
        gsm->OnHealthChange = [this](TOxGSM*, const DeviceHealth& health) {
            healths.push_back(health);
        };
        gsm->OnUSSD = [this](TOxGSM*, const std::string& code, int status, const std::string& text,
                             const std::u16string& text16) {
            answers.push_back({code, status, text, text16});
        };
        gsm->OnNewSMS = [this](TOxGSM*, const std::string&, const std::string& text,
                               const std::string&, const std::string&, bool, TUDHinfo&,
                               const std::string&, bool) { received.push_back(text); };
    }
    void TearDown() override {
        if (gsm) {
            // Cleared before the base TearDown, so that a health change or an answer arriving
            // during it does not write into this fixture.
            gsm->OnSIMPINRefused = nullptr;
            gsm->OnHealthChange = nullptr;
            gsm->OnUSSD = nullptr;
        }
        EngineTest::TearDown();
    }

    // A device whose SIM has `simPin` and `attempts` PIN attempts left; the
    // component is set to enter `pinSet`.
    void StartWithSim(const std::string& simPin, const std::string& pinSet, int attempts = 3) {
        modemsim::ModemConfig config;
        config.simPin = simPin;
        config.pinAttempts = attempts;
        StartModem(config);
        // The PIN has to be set before ConnectTo, since the lock is dealt with while connecting.
        gsm->SetSIMPIN(pinSet);
    }

    // Connects again as the next connection (or the next run) would.
    bool Reconnect() {
        // The old connection must be down before the counters are zeroed and the next one starts.
        // The gsm and modem objects stay the same, so the refused PIN mark and the modem's command
        // counts carry over.
        gsm->SetConnected(false);
        if (!WaitFor([this] { return !gsm->Connected(); }, 10s)) return false;
        connected = disconnected = 0;
        return ConnectTo(Link());
    }

    // The equals sign and quote in the pattern keep the AT+CPIN? query out of the count.
    std::size_t PinsEntered() const { return modem->commandCount("AT+CPIN=\""); }

    int pinRefusals = 0;
    std::vector<DeviceHealth> healths;
    std::vector<UssdAnswer> answers;
    std::vector<std::string> received;
};

// Builds the test name suffix from the row's name, which GoogleTest requires to be unique and free
// of blanks and punctuation. As a template it serves both the lock rows and the USSD rows.
struct RowName {
    template <class Info> std::string operator()(const Info& row) const { return row.param.name; }
};

// The engine keeps the cause in CP1250 while the expected texts are UTF-8, so Polish letters would
// not match without this conversion.
std::string Cause(const TOxGSM& gsm) {
    return Cp1250ToUtf8(gsm.Health().cause);
}

TEST_F(SimEngineTest, RightPinIsEnteredOnceAndTheDeviceWorks) {
    StartWithSim("2468", "2468");
    ASSERT_TRUE(ConnectTo(Link()));
    EXPECT_EQ(PinsEntered(), 1u);
    EXPECT_FALSE(modem->sim().locked());
    EXPECT_TRUE(gsm->Health().Fine());
    // Listing stored messages needs an unlocked SIM, so this command shows that the work went on
    // past the PIN.
    EXPECT_TRUE(WaitForCommand("AT+CMGL=", 10s));
    // The PIN is not written to the modem log.
    for (const std::string& line : shown)
        EXPECT_EQ(line.find("2468"), std::string::npos) << line;
}

// Each row: the SIM, the PIN set, and what the device is left with.
struct LockCase {
    const char* name;
    const char* simPin;
    // Attempts left before connecting; a wrong PIN costs one. WrongPin goes from 3 to 2, which the
    // cause reports, and LastAttemptWrong goes from 1 to 0, after which the SIM wants its PUK.
    int attempts;
    const char* pinSet;
    DeviceProblem problem;
    const char* cause; // the start of the cause, UTF-8
    // Zero where no attempt may be spent: no PIN is set, the SIM already wants the PUK, or the PIN
    // is not 4 to 8 digits.
    std::size_t pinsEntered;
};
// GoogleTest prints the parameter of a failed test through this operator; without it the struct
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const LockCase& row) {
    return os << row.name;
}

class SimLockTest : public SimEngineTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(SimLockTest, LockedSimDegradesTheConnectedDevice) {
    const LockCase& row = GetParam();
    StartWithSim(row.simPin, row.pinSet, row.attempts);
    ASSERT_TRUE(ConnectTo(Link())) << modem->transcript();
    EXPECT_TRUE(gsm->Connected());
    // An assertion, because the next line dereferences the optional.
    ASSERT_TRUE(gsm->Health().problem);
    EXPECT_EQ(*gsm->Health().problem, row.problem) << Cause(*gsm);
    // With position 0, rfind can match only at the start, so a row may give just the beginning of
    // the cause.
    EXPECT_EQ(Cause(*gsm).rfind(row.cause, 0), 0u) << Cause(*gsm);
    EXPECT_EQ(PinsEntered(), row.pinsEntered);
    // A part waits: nothing that needs the SIM is asked or sent.
    gsm->SetSMSNumber("+48601234567");
    gsm->SetSMSText("waits for the SIM");
    EXPECT_GT(gsm->SendSMS(), 0);
    // The two ATI commands serve as markers. Once both have reached the modem, the engine has had
    // its chance to send the part, so the zero counts below do not merely come from looking too
    // early. The count of 2 keeps an earlier ATI3 from satisfying the wait.
    gsm->SetATCommand("ATI3");
    ASSERT_TRUE(WaitForCommand("ATI3", 5s, 2));
    gsm->SetATCommand("ATI4");
    ASSERT_TRUE(WaitForCommand("ATI4", 5s, 2));
    EXPECT_EQ(modem->commandCount("AT+CMGS="), 0u);
    EXPECT_EQ(modem->commandCount("AT+CMGL="), 0u);
    // The part is still queued, so it was held back and not dropped.
    EXPECT_EQ(gsm->SendQueueCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, SimLockTest,
    ::testing::Values(LockCase{"NoPinSet", "1234", 3, "", DeviceProblem::SimPinNeeded,
                               "SIM wymaga PIN", 0},
                      LockCase{"WrongPin", "1234", 3, "9999", DeviceProblem::SimPinRefused,
                               "SIM odrzuciła PIN z ustawień (pozostało prób: 2)", 1},
                      LockCase{"LastAttemptWrong", "1234", 1, "9999", DeviceProblem::SimPukNeeded,
                               "SIM wymaga PUK", 1},
                      LockCase{"PukNeverGuessed", "1234", 0, "1234", DeviceProblem::SimPukNeeded,
                               "SIM wymaga PUK", 0},
                      LockCase{"PinNotDigits", "1234", 3, "12\"4", DeviceProblem::SimPinRefused,
                               "PIN w ustawieniach to nie 4 do 8 cyfr", 0}),
    RowName());

TEST_F(SimEngineTest, RefusedPinIsNotEnteredAgain) {
    StartWithSim("1234", "9999");
    ASSERT_TRUE(ConnectTo(Link()));
    EXPECT_EQ(pinRefusals, 1);
    EXPECT_TRUE(gsm->SIMPINRefused());
    // The second connection must not spend another attempt: the first took the SIM from 3 to 2,
    // and repeating the same wrong PIN would end in a PUK lock. Hence one PIN entered in total and
    // 2 attempts still left.
    ASSERT_TRUE(Reconnect());
    EXPECT_EQ(PinsEntered(), 1u);
    EXPECT_EQ(modem->sim().pinAttemptsLeft(), 2);
    EXPECT_EQ(*gsm->Health().problem, DeviceProblem::SimPinRefused);
    EXPECT_EQ(Cause(*gsm).rfind("PIN z ustawień został już odrzucony", 0), 0u) << Cause(*gsm);
    EXPECT_NE(Cause(*gsm).find("pozostało prób: 2"), std::string::npos) << Cause(*gsm);

    // A new PIN (the host clears the mark) goes in once and unlocks the SIM.
    gsm->SetSIMPIN("1234");
    gsm->SetSIMPINRefused(false);
    ASSERT_TRUE(Reconnect());
    // The count spans all the connections: one entry of 9999 and one of 1234.
    EXPECT_EQ(PinsEntered(), 2u);
    EXPECT_TRUE(gsm->Health().Fine());
    EXPECT_TRUE(WaitForCommand("AT+CMGL=", 10s));
}

struct UssdCase {
    const char* name;
    const char* charset;
    const char* answer; // UTF-8
};
std::ostream& operator<<(std::ostream& os, const UssdCase& row) {
    return os << row.name;
}

class UssdEngineTest : public SimEngineTest, public ::testing::WithParamInterface<UssdCase> {};

TEST_P(UssdEngineTest, AnswerIsReadInTheSelectedCharacterSet) {
    modemsim::ModemConfig config;
    config.charset = GetParam().charset;
    // The UCS2 row has letters such as Ś and ł that the GSM alphabet lacks. The GSM row has Ä and
    // ü, whose GSM codes differ from those in CP1250, so passing the bytes through unchanged would
    // fail.
    config.ussdAnswer = Utf8ToCp1250(GetParam().answer);
    StartModem(config);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(gsm->AskUSSD("*101#"));
    ASSERT_TRUE(WaitFor([this] { return !answers.empty(); }, 10s)) << modem->transcript();
    EXPECT_EQ(answers[0].code, "*101#");
    EXPECT_EQ(answers[0].status, 0);
    EXPECT_EQ(Cp1250ToUtf8(answers[0].text), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Charsets, UssdEngineTest,
                         ::testing::Values(UssdCase{"Gsm", "GSM", "Saldo: 12,34 PLN; Ä ü"},
                                           UssdCase{"Ucs2", "UCS2",
                                                    "Środki: 5,00 zł; ważne do 31.12"}),
                         RowName());

TEST_F(SimEngineTest, UssdCodeThatCouldChangeTheCommandIsRefused) {
    StartModem();
    ASSERT_TRUE(ConnectTo(Link()));
    // The first code would close the quoted argument and put AT+CMGD=1,4 on a line of its own. The
    // fifth has the letter O in place of a zero.
    for (const char* code : {"*101#\",15\r\nAT+CMGD=1,4", "*101#;", "", "#", "*1O1#"})
        EXPECT_FALSE(gsm->AskUSSD(code)) << code;
    EXPECT_EQ(modem->commandCount("AT+CUSD"), 0u);
}

// A full memory takes nothing new: its indicator or its error starts a
// listing at once (here nothing else would list before a minute).
TEST_F(SimEngineTest, FullMemoryIndicatorStartsAListing) {
    modemsim::ModemConfig config;
    config.simCapacity = 3;
    StartModem(config);
    gsm->SetDeleteSMSafterRead(true);
    gsm->SetStoredSmsCheckInterval(0);
    ASSERT_TRUE(ConnectTo(Link()));
    // The listings made during setup must be over before the count is taken, or they would be
    // mistaken for the ones the full memory starts.
    ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));
    const std::size_t before = modem->commandCount("AT+CMGL=4");
    modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"one")));
    modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"two")));
    // The third fills the memory: "+CMTI" lists unread ones, "+CIEV: 7,1" all.
    modem->injectSms(BuildDeliverPdu(Sms(u"three")));
    ASSERT_TRUE(WaitForCommand("AT+CMGL=4", 10s, before + 2)) << modem->transcript();
    // All three must arrive, so the listing also picks up the two messages that were put into
    // memory beforehand.
    ASSERT_TRUE(WaitFor([this] { return received.size() == 3; }, 10s)) << modem->transcript();
}

TEST_F(SimEngineTest, MemoryFullErrorStartsAListing) {
    modemsim::ModemConfig config;
    // Two stored messages fill this memory, so the injected one finds no room.
    config.simCapacity = 2;
    config.memoryFullError = true;
    StartModem(config);
    gsm->SetDeleteSMSafterRead(true);
    gsm->SetStoredSmsCheckInterval(0);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));
    modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"one")));
    modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"two")));
    // Lost for the full memory; its "+CMS ERROR: 322" gets the two read.
    EXPECT_FALSE(modem->injectSms(BuildDeliverPdu(Sms(u"lost"))).stored);
    ASSERT_TRUE(WaitFor([this] { return received.size() == 2; }, 10s)) << modem->transcript();
    EXPECT_EQ(received[0], "one");
    EXPECT_EQ(received[1], "two");
}

} // namespace
