#include "gateway_rig.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <string>

// The SIM's life in the real program, headless as a service runs it: a PIN
// the SIM refused is never entered again, not even after a restart; a SIM
// that wants its PUK gets no guess; USSD answers reach their script.
namespace celloblip::test {
namespace {

class SimProgram : public testing::Test {
protected:
    void TearDown() override {
        if (!HasFailure()) return;
        std::cerr << "program output:\n" << rig_.Output().join('\n').toStdString() << '\n';
        for (int device = 1; device <= 3; ++device)
            std::cerr << "device " << device << ":\n"
                      << rig_.Device(device).transcript().substr(0, 6000) << '\n';
    }

    bool LogSays(const std::string& text) {
        for (const QString& line : rig_.LogLines())
            if (line.toStdString().find(text) != std::string::npos) return true;
        return false;
    }

    GatewayRig rig_;
};

TEST_F(SimProgram, WrongPinIsEnteredOnceAcrossARestartAndAPukNeverGuessed) {
    rig_.Device(1).updateConfig([](modemsim::ModemConfig& c) { c.simPin = "1234"; });
    rig_.Device(2).updateConfig([](modemsim::ModemConfig& c) {
        c.simPin = "1234";
        c.pinAttempts = 0; // wants its PUK already
    });
    const std::map<QString, QString> settings = {{"cello1_pin", "9999"}, {"cello2_pin", "1234"}};
    modemsim::ModemSimulator& wrong = rig_.Device(1);
    modemsim::ModemSimulator& puk = rig_.Device(2);

    for (std::size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::size_t asked[] = {wrong.commandCount("AT+CPIN?"), puk.commandCount("AT+CPIN?")};
        ASSERT_TRUE(rig_.StartHeadless(settings));
        // Each run asks both SIMs and sets the third device up as usual.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return wrong.commandCount("AT+CPIN?") > asked[0] &&
                       puk.commandCount("AT+CPIN?") > asked[1] &&
                       rig_.Device(3).commandCount("AT+CMGL") >= run;
            },
            30000));
        // The refusal is known once the SIM's attempts were asked.
        ASSERT_TRUE(WaitUntil([&] { return wrong.commandCount("AT+CPINR") >= run; }, 10000));
        // Both locked devices stay connected, degraded, asked nothing more.
        EXPECT_TRUE(wrong.terminalAttached());
        EXPECT_TRUE(puk.terminalAttached());
        EXPECT_EQ(wrong.commandCount("AT+CPIN=\""), 1u);
        EXPECT_EQ(puk.commandCount("AT+CPIN=\""), 0u);
        EXPECT_EQ(wrong.commandCount("AT+CMGL"), 0u);
        EXPECT_EQ(wrong.sim().pinAttemptsLeft(), 2);
        if (run == 1) {
            ASSERT_EQ(rig_.Terminate(), 0);
        }
    }
    EXPECT_EQ(puk.sim().pukAttemptsLeft(), 10);

    // The right PIN in the settings goes in once and the device works.
    ASSERT_EQ(rig_.Terminate(), 0);
    ASSERT_TRUE(rig_.StartHeadless({{"cello1_pin", "1234"}, {"cello2_pin", "1234"}}));
    ASSERT_TRUE(WaitUntil([&] { return wrong.commandCount("AT+CMGL") >= 1; }, 30000));
    EXPECT_EQ(wrong.commandCount("AT+CPIN=\""), 2u);
    EXPECT_FALSE(wrong.sim().locked());
    EXPECT_EQ(puk.commandCount("AT+CPIN=\""), 0u);
}

TEST_F(SimProgram, UssdAnswersReachTheScriptInBothCharacterSets) {
    rig_.Device(2).updateConfig([](modemsim::ModemConfig& c) {
        c.charset = "UCS2";
        c.ussdAnswer = "\x8Crodki: 5,00 z\xB3"; // "Środki: 5,00 zł", code page 1250
    });
    rig_.Device(3).updateConfig([](modemsim::ModemConfig& c) { c.ussdAnswer = "Saldo 7,50 PLN"; });
    ASSERT_TRUE(rig_.StartHeadless({{"cello2_ussd", "*101#"},
                                    {"cello3_ussd", "*100#"},
                                    {"ussd_script", rig_.ScriptUrl(kUssdPath)}}));
    ASSERT_TRUE(WaitUntil([&] { return rig_.ScriptCalls(kUssdPath).size() >= 2; }, 30000));
    std::map<std::string, std::map<std::string, std::string>> byDevice;
    for (const ScriptCall& call : rig_.ScriptCalls(kUssdPath))
        byDevice[call.values.at("cello")] = call.values;
    ASSERT_EQ(byDevice.size(), 2u);
    EXPECT_EQ(byDevice["2"].at("code"), "*101#");
    EXPECT_EQ(byDevice["2"].at("txt"), "Środki: 5,00 zł");
    EXPECT_EQ(byDevice["3"].at("code"), "*100#");
    EXPECT_EQ(byDevice["3"].at("txt"), "Saldo 7,50 PLN");
    EXPECT_TRUE(WaitUntil([&] { return LogSays("Cello2: USSD *101#: Środki: 5,00 zł"); }, 5000));
    // Asked once per connection: device 1 has no code.
    EXPECT_EQ(rig_.Device(1).commandCount("AT+CUSD"), 0u);
    EXPECT_EQ(rig_.Device(2).commandCount("AT+CUSD"), 1u);
}

} // namespace
} // namespace celloblip::test
