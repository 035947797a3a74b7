/*
 * Checks the simulated radio: registration, the AT+CFUN switch, a device that stops answering, and
 * a reboot. A test changes the state from the control side, through modem_ or RunControlCommand(),
 * and compares what the terminal is told with what modem_ reports. Two layers decide the
 * registration: the network setting in the config, which a radio reset leaves alone, and a loss
 * from loseRegistration() on top of it, which lasts until the radio goes off and on or the device
 * reboots.
 */
#include "control_commands.h"
#include "sim_fixture.h"

#include <filesystem>

namespace celloblip::modemsim::testing {
namespace {

// A minimal SMS-SUBMIT to +48601234567, "hi": enough for AT+CMGS to send it.
constexpr const char* kSubmitPdu = "0001000B918406214365F7000002E834";
// AT+CMGS counts the octets after the service centre field. The PDU above has 16 octets and the
// first, 00, is that field left empty, so 16 - 1 = 15.
constexpr int kSubmitLength = 15;

// Sending takes two steps: the command with the length, and after the modem's prompt the PDU.
// Returns the final answer of whichever step ended it.
std::string Send(SerialClient& client) {
    client.write("AT+CMGS=" + std::to_string(kSubmitLength) + "\r");
    // An empty result means that no prompt came; drain() then picks up the refusal sent in its
    // place.
    if (client.readUntil("> ").empty()) return client.drain(200ms);
    // 0x1A is Ctrl-Z, which ends the PDU and starts the sending.
    return client.command(std::string(kSubmitPdu) + "\x1A", 5s);
}

TEST_F(SimulatorTest, RegistrationIsWhatTheNetworkSettingSays) {
    const struct {
        Registration registration;
        const char* reply;
    } rows[] = {{Registration::Registered, "+CREG: 0,1"},
                {Registration::Searching, "+CREG: 0,2"},
                {Registration::Denied, "+CREG: 0,3"}};
    startLikeGateway();
    for (const auto& row : rows) {
        // Changes the modem while it runs, so the three rows share one connection and each setting
        // replaces the one before.
        modem_->updateConfig([&](ModemConfig& c) { c.registration = row.registration; });
        EXPECT_EQ(client_->command("AT+CREG?"), "\r\n" + std::string(row.reply) + "\r\n\r\nOK\r\n")
            << RegistrationName(row.registration);
        // Only a registered device sends; the others refuse at once (no network service).
        const std::string sent = Send(*client_);
        EXPECT_NE(
            sent.find(row.registration == Registration::Registered ? "+CMGS:" : "+CMS ERROR: 331"),
            std::string::npos)
            << RegistrationName(row.registration) << ": " << sent;
    }
    // A radio reset does not change what the network setting says.
    modem_->updateConfig([](ModemConfig& c) { c.registration = Registration::Denied; });
    // Off and then on, the same pair that cures a lost registration, to show that it leaves the
    // network's own refusal in place.
    for (const char* line : {"AT+CFUN=0", "AT+CFUN=1"})
        EXPECT_EQ(client_->command(line), "\r\nOK\r\n");
    EXPECT_EQ(modem_->registration(), Registration::Denied);
}

// The stalled radio of a USB modem: searching for ever, until the radio is
// switched off and on; "=4" does it where "=0" is refused, and only off then
// on does (an "=1" alone, or an off without the on, leaves it lost).
struct RadioResetCase : NamedCase {
    // When true, AT+CFUN=0 is answered with +CME ERROR: 4 and the radio stays on.
    bool offRefused;
    std::vector<std::string> commands;
    // One entry for each command, at the same index; the loop takes its length from commands, so
    // this list must not be shorter.
    std::vector<std::string> finals;
    // Its numeric value is also the status in the +CREG answer: Registered is 1, so "+CREG: 0,1"
    // is expected.
    Registration after;
};

class RadioReset : public SimulatorTest, public ::testing::WithParamInterface<RadioResetCase> {};

TEST_P(RadioReset, OnlyOffThenOnRegistersAgain) {
    const RadioResetCase& row = GetParam();
    config_.radioOffRefused = row.offRefused;
    startLikeGateway();
    // The config still says registered, so a reset that works has a state to return to.
    modem_->loseRegistration(Registration::Searching);
    EXPECT_EQ(client_->command("AT+CREG?"), "\r\n+CREG: 0,2\r\n\r\nOK\r\n");
    for (std::size_t i = 0; i < row.commands.size(); ++i) {
        const std::string reply = client_->command(row.commands[i]);
        EXPECT_NE(reply.find(row.finals[i]), std::string::npos) << row.commands[i] << ": " << reply;
    }
    // Checked on both sides, in the modem and in what the terminal is told.
    EXPECT_EQ(modem_->registration(), row.after);
    EXPECT_EQ(client_->command("AT+CREG?"),
              "\r\n+CREG: 0," + std::to_string(static_cast<int>(row.after)) + "\r\n\r\nOK\r\n");
}

// A refused off does not count as an off: in ZeroRefused the AT+CFUN=1 after it is an on alone and
// the modem keeps searching. With AT+CFUN=4 in between, the same AT+CFUN=1 registers it again.
INSTANTIATE_TEST_SUITE_P(
    Simulator, RadioReset,
    ::testing::Values(
        RadioResetCase{{"OffAndOn"},
                       false,
                       {"AT+CFUN=0", "AT+CFUN=1"},
                       {"OK", "OK"},
                       Registration::Registered},
        RadioResetCase{{"FlightModeAndOn"},
                       false,
                       {"AT+CFUN=4", "AT+CFUN=1"},
                       {"OK", "OK"},
                       Registration::Registered},
        RadioResetCase{{"OnAlone"}, false, {"AT+CFUN=1"}, {"OK"}, Registration::Searching},
        RadioResetCase{{"OffAlone"}, false, {"AT+CFUN=0"}, {"OK"}, Registration::NotRegistered},
        RadioResetCase{{"ZeroRefused"},
                       true,
                       {"AT+CFUN=0", "AT+CFUN=1"},
                       {"+CME ERROR: 4", "OK"},
                       Registration::Searching},
        RadioResetCase{{"ZeroRefusedFourWorks"},
                       true,
                       {"AT+CFUN=0", "AT+CFUN=4", "AT+CFUN=1"},
                       {"+CME ERROR: 4", "OK", "OK"},
                       Registration::Registered}),
    CaseName());

TEST_F(SimulatorTest, RadioOffShowsNoSignal) {
    startLikeGateway();
    EXPECT_EQ(client_->command("AT+CSQ"), "\r\n+CSQ: 15,99\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CFUN=4"), "\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CFUN?"), "\r\n+CFUN: 4\r\n\r\nOK\r\n");
    // 99 means that the strength is not known. The configured 15 is not shown while the radio is
    // off, though the second value stays as it was.
    EXPECT_EQ(client_->command("AT+CSQ"), "\r\n+CSQ: 99,99\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CREG?"), "\r\n+CREG: 0,0\r\n\r\nOK\r\n");
}

TEST_F(SimulatorTest, StalledDeviceAnswersNothingUntilItsPortIsOpenedAgain) {
    startLikeGateway();
    // The modem goes on receiving and logging commands and only holds back the answers, which is
    // why waitForCommand() still works below.
    modem_->stopAnswering();
    client_->write("AT\r");
    // Waiting for the command first makes the silence below meaningful: the modem has the command
    // and does not answer it.
    ASSERT_TRUE(modem_->waitForCommand("AT", 3s));
    EXPECT_EQ(client_->drain(300ms), "");
    client_->write("AT+CSQ\r");
    ASSERT_TRUE(modem_->waitForCommand("AT+CSQ", 3s));
    EXPECT_EQ(client_->drain(300ms), "");

    client_.reset();
    // The modem must notice the close before the port is opened again, as it is the reopening that
    // wakes it.
    ASSERT_TRUE(modem_->waitForTerminal(false, 3s));
    client_ = std::make_unique<SerialClient>(link());
    ASSERT_TRUE(modem_->waitForTerminal(true, 3s));
    EXPECT_TRUE(modem_->answering());
    EXPECT_NE(client_->command("AT").find("OK"), std::string::npos);

    // The control side wakes it too.
    modem_->stopAnswering();
    client_->write("AT\r");
    // Asks for the fourth match, since earlier commands match already and would end the wait too
    // soon.
    ASSERT_TRUE(modem_->waitForCommand("AT", 3s, 4));
    EXPECT_EQ(client_->drain(300ms), "");
    modem_->resumeAnswering();
    EXPECT_NE(client_->command("AT").find("OK"), std::string::npos);
}

TEST_F(SimulatorTest, RebootDropsThePortAndComesBackOnAnotherWithTheSameImei) {
    config_.rebootLinkPath = folder_.path("ttyUSB7");
    // Long enough for the test to catch the modem unplugged before it comes back by itself.
    config_.rebootDelay = 300ms;
    startLikeGateway();
    modem_->loseRegistration(Registration::Searching);
    // The OK has to go out before the port drops, or the terminal would never learn that the
    // command was accepted.
    EXPECT_EQ(client_->command("AT+CFUN=1,1"), "\r\nOK\r\n");
    ASSERT_TRUE(modem_->waitUntil([&] { return !modem_->plugged(); }, 3s));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link())));
    ASSERT_TRUE(modem_->waitUntil([&] { return modem_->plugged(); }, 5s));
    EXPECT_EQ(modem_->linkPath(), folder_.path("ttyUSB7"));
    // The old client still holds the pty that went away with the reboot; the device is now reached
    // through the new link.
    client_.reset();
    SerialClient back(folder_.path("ttyUSB7"));
    ASSERT_TRUE(back.isOpen());
    ASSERT_TRUE(modem_->waitForTerminal(true, 3s));
    // Searches within the answer, as a rebooted modem echoes again and the number is not the first
    // thing to arrive.
    EXPECT_NE(back.command("AT+CGSN").find(config_.imei), std::string::npos);
    // A reboot is the other cure of a stalled radio.
    EXPECT_EQ(modem_->registration(), Registration::Registered);
    // The command log outlasts the reboot, and the command appears in it once.
    EXPECT_EQ(modem_->commandCount("AT+CFUN=1,1"), 1u);
}

TEST_F(SimulatorTest, RadioControlCommandsAndSettings) {
    startLikeGateway();
    bool quit = false;
    EXPECT_EQ(RunControlCommand(*modem_, "losenetwork denied", quit), "OK\n");
    EXPECT_EQ(modem_->registration(), Registration::Denied);
    // rfind() with position 0 gives 0 only if the answer starts with the text, so the wording
    // after "ERROR: " stays free.
    EXPECT_EQ(RunControlCommand(*modem_, "losenetwork roaming", quit).rfind("ERROR: ", 0), 0u);
    EXPECT_EQ(RunControlCommand(*modem_, "stall", quit), "OK\n");
    EXPECT_FALSE(modem_->answering());
    EXPECT_EQ(RunControlCommand(*modem_, "unstall", quit), "OK\n");
    EXPECT_TRUE(modem_->answering());
    EXPECT_EQ(RunControlCommand(*modem_, "set registration searching", quit), "OK\n");
    EXPECT_EQ(RunControlCommand(*modem_, "set radio_off_refused 1", quit), "OK\n");
    EXPECT_EQ(RunControlCommand(*modem_, "set reboot_delay_ms 50", quit), "OK\n");
    // Read once after the three set commands, so the checks below look at their combined result;
    // reboot_delay_ms arrives as a duration.
    const ModemConfig config = modem_->config();
    EXPECT_EQ(config.registration, Registration::Searching);
    EXPECT_TRUE(config.radioOffRefused);
    EXPECT_EQ(config.rebootDelay, 50ms);
    EXPECT_NE(RunControlCommand(*modem_, "state", quit).find("answering yes\n"), std::string::npos);
}

} // namespace
} // namespace celloblip::modemsim::testing
