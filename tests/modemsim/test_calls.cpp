/*
 * Plays incoming and dialled calls against the simulated modem from both ends: AT commands go
 * through client_, the far end acts through modem_, and the steps are checked in the line text,
 * the call state or both. The client keeps unread text between calls, so an exact match on an
 * answer also shows that nothing unexpected came before it, and a test must read past the
 * indicators it expects before the next exact match.
 */
#include "sim_fixture.h"

namespace celloblip::modemsim::testing {
namespace {

struct CallerCase : NamedCase {
    const char* number;
    const char* clipLine;
};

class IncomingCallTest : public SimulatorTest, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(IncomingCallTest, RingsWithCallerIdUntilHungUp) {
    config_.ringInterval = 150ms;
    startLikeGateway();
    ASSERT_TRUE(modem_->incomingCall(GetParam().number));
    const std::string burst = "\r\nRING\r\n\r\n" + std::string(GetParam().clipLine) + "\r\n";
    // The +CIEV line comes once, ahead of the first burst; the repeat below starts directly with
    // RING.
    EXPECT_EQ(client_->readUntil(GetParam().clipLine + std::string("\r\n")),
              "\r\n+CIEV: 3,1\r\n" + burst);
    // The burst repeats until the call is hung up.
    EXPECT_EQ(client_->readUntil(GetParam().clipLine + std::string("\r\n")), burst);
    EXPECT_EQ(modem_->callState(), CallState::IncomingRinging);
    EXPECT_FALSE(modem_->incomingCall("+48111222333")); // one call at a time
    const std::string answer = client_->command("ATH");
    // Another burst may come in ahead of the OK, so just the last six characters are compared.
    EXPECT_EQ(answer.substr(answer.size() - 6), "\r\nOK\r\n");
    EXPECT_EQ(client_->readUntil("+CIEV: 3,0\r\n"), "\r\n+CIEV: 3,0\r\n");
    EXPECT_EQ(modem_->callState(), CallState::Idle);
    EXPECT_EQ(client_->command("AT"), "\r\nOK\r\n"); // no RING any more
}

// The number's form picks the type field: a leading + gives 145, plain digits 129, and a withheld,
// empty number 128 with 1 instead of 0 in the last field.
INSTANTIATE_TEST_SUITE_P(
    Numbers, IncomingCallTest,
    ::testing::Values(
        CallerCase{{"International"}, "+48601234567", "+CLIP: \"+48601234567\",145,,,,0"},
        CallerCase{{"National"}, "601234567", "+CLIP: \"601234567\",129,,,,0"},
        CallerCase{{"Withheld"}, "", "+CLIP: \"\",128,,,,1"}),
    CaseName());

TEST_F(SimulatorTest, PlainRingWithoutCallerIdOrIndicators) {
    start();
    ASSERT_EQ(client_->command("ATE0"), "ATE0\r\r\nOK\r\n");
    ASSERT_TRUE(modem_->incomingCall("+48601234567"));
    EXPECT_EQ(client_->readUntil("RING\r\n"), "\r\nRING\r\n");
    EXPECT_EQ(client_->command("AT+CHUP"), "\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT"), "\r\nOK\r\n");
    EXPECT_EQ(modem_->callState(), CallState::Idle);
}

TEST_F(SimulatorTest, CallerGivesUpBeforeAnyoneAnswers) {
    startLikeGateway();
    ASSERT_TRUE(modem_->incomingCall("+48601234567"));
    ASSERT_FALSE(client_->readUntil("+CLIP").empty());
    ASSERT_TRUE(modem_->remoteHangUp());
    EXPECT_FALSE(client_->readUntil("\r\n+CIEV: 3,0\r\n").empty());
}

TEST_F(SimulatorTest, AnsweredCallEndsWithCallIndicator) {
    startLikeGateway();
    ASSERT_TRUE(modem_->incomingCall("+48601234567"));
    ASSERT_FALSE(client_->readUntil("+CLIP").empty());
    // readUntil stopped right after +CLIP, so the rest of that line heads this answer; hence the
    // search for OK instead of an exact match.
    const std::string answered = client_->command("ATA");
    EXPECT_NE(answered.find("\r\nOK\r\n"), std::string::npos);
    EXPECT_EQ(client_->readUntil("+CIEV: 3,0\r\n"), "\r\n+CIEV: 1,1\r\n\r\n+CIEV: 3,0\r\n");
    EXPECT_EQ(modem_->callState(), CallState::Active);
    EXPECT_EQ(client_->command("ATH"), "\r\nOK\r\n");
    EXPECT_EQ(client_->readUntil("+CIEV: 1,0\r\n"), "\r\n+CIEV: 1,0\r\n");
}

TEST_F(SimulatorTest, DialledCallRingsAtTheFarEndUntilHungUp) {
    config_.alertDelay = 100ms;
    startLikeGateway();
    EXPECT_EQ(client_->command("ATD+48601234567;"), "\r\nOK\r\n");
    // Indicator 3 goes to 2 for the dialling and to 3 once the far end rings, alertDelay later;
    // both lines follow the OK.
    EXPECT_EQ(client_->readUntil("+CIEV: 3,3\r\n"), "\r\n+CIEV: 3,2\r\n\r\n+CIEV: 3,3\r\n");
    EXPECT_EQ(modem_->callState(), CallState::Alerting);
    EXPECT_EQ(client_->command("ATD601234567;"), "\r\nERROR\r\n"); // busy with a call
    EXPECT_EQ(client_->command("AT+CHUP"), "\r\nOK\r\n");
    EXPECT_EQ(client_->readUntil("+CIEV: 3,0\r\n"), "\r\n+CIEV: 3,0\r\n");
    EXPECT_EQ(modem_->callState(), CallState::Idle);
}

TEST_F(SimulatorTest, FarEndAnswersAndHangsUpADialledCall) {
    config_.alertDelay = 50ms;
    startLikeGateway();
    EXPECT_EQ(client_->command("ATD601234567;"), "\r\nOK\r\n");
    ASSERT_TRUE(modem_->waitForCallState(CallState::Alerting, 3s));
    ASSERT_TRUE(modem_->remoteAnswer());
    // The 3,2 and 3,3 lines of the dialling are still unread ahead of this pair, so the text is
    // searched, not compared.
    EXPECT_FALSE(client_->readUntil("\r\n+CIEV: 1,1\r\n\r\n+CIEV: 3,0\r\n").empty());
    ASSERT_TRUE(modem_->remoteHangUp());
    EXPECT_FALSE(client_->readUntil("\r\n+CIEV: 1,0\r\n\r\nNO CARRIER\r\n").empty());
}

TEST_F(SimulatorTest, DialRejectsDataCallsAndBadNumbers) {
    startLikeGateway();
    // Without the closing semicolon this is a data call, which ends in NO CARRIER; an empty number
    // or a letter in it gives ERROR.
    EXPECT_EQ(client_->command("ATD601234567"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(client_->command("ATD;"), "\r\nERROR\r\n");
    EXPECT_EQ(client_->command("ATD60x1;"), "\r\nERROR\r\n");
    EXPECT_EQ(modem_->callState(), CallState::Idle);
}

} // namespace
} // namespace celloblip::modemsim::testing
