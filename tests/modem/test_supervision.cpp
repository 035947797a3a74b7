/*
 * Connects the engine to the simulated modem, takes away its network, its signal or its answers,
 * and checks how the supervision reacts. Callbacks collect the reported actions, health problems
 * and send outcomes in vectors, which the tests read once the expected state is reached. Each test
 * connects and lets the command queue empty before it causes the fault, so setup traffic does not
 * mix with the reaction. Lost registration leads to a radio reset or a reboot, a lost signal is
 * left to return, and silence ends in a new connection.
 */
#include "cp1250.h"
#include "engine_fixture.h"

#include <optional>

// The supervision of a connected device on the simulator: the network polls,
// the radio reset they call for, a device that stops answering.
namespace celloblip::testing {
namespace {

class SupervisionTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Small values let the polls and the reset happen well within the tests' waits of 10 to 30
        // seconds.
        gsm->SetCheckInterval(1);
        gsm->SetRadioResetAfter(1);
        gsm->OnSupervision = [this](TOxGSM*, const std::string& action) {
            actions.push_back(Cp1250ToUtf8(action));
        };
        gsm->OnHealthChange = [this](TOxGSM*, const DeviceHealth& health) {
            problems.push_back(health.problem);
        };
        gsm->OnAfterSend = [this](TOxGSM*, std::string&, const std::string&, int& status,
                                  const std::string&, int, int, int,
                                  bool) { sendOutcomes.push_back(status); };
    }
    void TearDown() override {
        if (gsm) {
            gsm->OnSupervision = nullptr;
            gsm->OnHealthChange = nullptr;
        }
        // Printed before the base TearDown, while the simulator and its record of the exchange are
        // still there.
        if (HasFailure() && modem) std::cerr << modem->transcript();
        EngineTest::TearDown();
    }
    // False means that the queue had not emptied within 15 seconds, so callers assert the result.
    bool Idle() {
        return WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 15s);
    }
    std::string JoinActions() const {
        std::string text;
        for (const auto& action : actions)
            text += action + "\n";
        return text;
    }
    // Searches the history and not the current health, because a problem may be over by the time a
    // test looks: the silent device is fine again once it has been reopened.
    bool Had(DeviceProblem problem) const {
        for (const auto& p : problems)
            if (p == problem) return true;
        return false;
    }

    std::vector<std::string> actions;
    std::vector<std::optional<DeviceProblem>> problems;
    std::vector<int> sendOutcomes;
};

struct RadioResetRow {
    const char* name;
    // When true the modem refuses AT+CFUN=0, and the expected sequence goes on to AT+CFUN=4 before
    // AT+CFUN=1 turns the radio back on.
    bool offRefused;
    const char* commands; // as the call-log line names them
};

class RadioReset : public SupervisionTest, public ::testing::WithParamInterface<RadioResetRow> {};

// Registration lost for good until the radio is reset: the device is
// degraded, a part queued meanwhile waits (it would be refused), the radio is
// reset once (never rebooted), and the part then goes out once.
TEST_P(RadioReset, StalledRadioIsResetAndTheWaitingPartGoesOut) {
    modemsim::ModemConfig config;
    config.radioOffRefused = GetParam().offRefused;
    StartModem(config);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(Idle());
    modem->loseRegistration(modemsim::Registration::Searching);
    // The part is queued only after the loss has been noticed; sent earlier, it could go to a
    // modem still believed to be registered.
    ASSERT_TRUE(
        WaitFor([this] { return gsm->Health().problem == DeviceProblem::NotRegistered; }, 10s));
    EXPECT_NE(Cp1250ToUtf8(gsm->Health().cause).find("sprawdź antenę"), std::string::npos);

    gsm->SetSMSNumber("601234567");
    gsm->SetSMSText("Po restarcie radia");
    ASSERT_EQ(gsm->SendSMS(), 1);
    ASSERT_TRUE(WaitFor([this] { return !sendOutcomes.empty(); }, 30s));
    EXPECT_EQ(sendOutcomes, std::vector<int>{1});
    EXPECT_EQ(modem->commandCount("AT+CMGS"), 1u) << "held while there was no network";
    EXPECT_TRUE(gsm->Health().Fine());
    // The second 1 asks for a reboot of the whole device, which this path must avoid.
    EXPECT_EQ(modem->commandCount("AT+CFUN=1,1"), 0u);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_NE(
        actions[0].find(std::string("radio modemu zrestartowane (") + GetParam().commands + ")"),
        std::string::npos)
        << actions[0];
}

INSTANTIATE_TEST_SUITE_P(Supervision, RadioReset,
                         ::testing::Values(RadioResetRow{"OffAndOn", false, "AT+CFUN=0, AT+CFUN=1"},
                                           RadioResetRow{"FlightModeWhereOffIsRefused", true,
                                                         "AT+CFUN=0, AT+CFUN=4, AT+CFUN=1"}),
                         [](const ::testing::TestParamInfo<RadioResetRow>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(SupervisionTest, NoSignalDegradesAndEndsWithTheSignal) {
    gsm->SetRadioResetAfter(0); // never reset: the signal comes back by itself
    StartModem();
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(Idle());
    // In a +CSQ reply 99 as the first value means the signal is unknown. In "20,99" only the error
    // rate is unknown, so that reading counts as a signal.
    modem->updateConfig([](modemsim::ModemConfig& c) { c.signal = "99,99"; });
    ASSERT_TRUE(WaitFor([this] { return gsm->Health().problem == DeviceProblem::NoSignal; }, 10s));
    modem->updateConfig([](modemsim::ModemConfig& c) { c.signal = "20,99"; });
    ASSERT_TRUE(WaitFor([this] { return gsm->Health().Fine(); }, 10s));
    // The pattern has no value, so it covers a switch-off, flight mode and a reboot alike.
    EXPECT_EQ(modem->commandCount("AT+CFUN"), 0u);
    EXPECT_TRUE(actions.empty());
}

TEST_F(SupervisionTest, ResetWithRebootAsksForTheRebootAndReconnects) {
    gsm->SetResetWithReboot(true);
    // The reboot ends the connection, and the test never calls ConnectTo again, so the engine has
    // to reconnect by itself.
    gsm->SetAutoConnect(true);
    gsm->SetACTimerInterval(300);
    modemsim::ModemConfig config;
    config.rebootDelay = 300ms;
    StartModem(config);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(Idle());
    modem->loseRegistration(modemsim::Registration::Denied);
    // ConnectTo accounts for the first connection, so 2 means one reconnection. Health is part of
    // the same wait because the new connection alone does not show that registration has returned.
    ASSERT_TRUE(WaitFor([this] { return connected >= 2 && gsm->Health().Fine(); }, 30s));
    EXPECT_EQ(modem->commandCount("AT+CFUN=1,1"), 1u);
    EXPECT_EQ(modem->commandCount("AT+CFUN=0"), 0u);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_NE(actions[0].find("AT+CFUN=1,1"), std::string::npos) << actions[0];
}

// A device that takes commands and answers none: degraded at the first
// silent poll, closed and opened again at the third, which wakes it.
TEST_F(SupervisionTest, SilentDeviceIsClosedAndOpenedAgain) {
    gsm->SetAutoConnect(true);
    gsm->SetACTimerInterval(300);
    // Several polls have to run into this timeout before the device is reopened, so a short one
    // keeps the test within its 30 seconds.
    gsm->SetATTimeout(500);
    StartModem();
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(Idle());
    modem->stopAnswering();
    ASSERT_TRUE(WaitFor([this] { return connected >= 2; }, 30s)) << JoinActions();
    EXPECT_TRUE(Had(DeviceProblem::NotAnswering));
    EXPECT_TRUE(modem->answering());
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(gsm->Health().Fine());
    // The three silent polls together produce a single reported action, not one each.
    ASSERT_EQ(actions.size(), 1u) << JoinActions();
    EXPECT_NE(actions[0].find("nie odpowiada na AT trzy razy z rzędu"), std::string::npos);
}

} // namespace
} // namespace celloblip::testing
