/*
 * Checks what happens to the link, the pty behind it and the modem's state when one side goes
 * away: the terminal closes its port, the modem is unplugged and replugged, or the simulator ends.
 * A reopened port continues the same session, while a replug starts a new one that keeps the
 * stored messages. After a replug the link leads to a new pty, so each test drops the old client
 * and opens another.
 */
#include "sim_fixture.h"

#include <QSerialPort>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace celloblip::modemsim::testing {
namespace {

TEST_F(SimulatorTest, LinkPointsAtTheSlaveAndGoesAwayWithTheSimulator) {
    start();
    EXPECT_EQ(std::filesystem::read_symlink(link()).string(), modem_->slavePath());
    // The terminal closes first, and the modem learns of it only a moment later, hence the wait
    // before the simulator is destroyed.
    client_.reset();
    EXPECT_TRUE(modem_->waitForTerminal(false, 3s));
    modem_.reset();
    // symlink_status() looks at the link itself. A plain exists() would follow it and also be
    // false for a link left behind that points at a slave no longer there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link())));
}

TEST_F(SimulatorTest, TerminalMayCloseAndReopenThePort) {
    start();
    // Echo is switched off once, before the loop. The unechoed answers after each reopening show
    // that closing the port does not reset the modem.
    EXPECT_EQ(client_->command("ATE0"), "ATE0\r\r\nOK\r\n");
    for (int round = 0; round < 3; ++round) {
        client_.reset();
        // Without this wait the modem might still take the port for open when the text is written,
        // and the text could then reach the next client.
        ASSERT_TRUE(modem_->waitForTerminal(false, 3s));
        // Said while nobody listens: lost, as on a real line.
        modem_->writeRaw("\r\nlost\r\n");
        client_ = std::make_unique<SerialClient>(link());
        ASSERT_TRUE(client_->isOpen());
        // An exact comparison, so any leftover of the lost text in front of the OK fails the
        // round.
        EXPECT_EQ(client_->command("AT"), "\r\nOK\r\n") << "round " << round;
    }
}

TEST_F(SimulatorTest, UnplugFailsTheOpenPortAndReplugStartsAfresh) {
    const std::string pdu = "0791448720003023240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB"
                            "5E3771B70A";
    startLikeGateway();
    ASSERT_TRUE(modem_->storeSms(Memory::ME, pdu));

    modem_->unplug();
    EXPECT_FALSE(modem_->plugged());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link())));
    // What the gateway's blocking port calls see on a pty whose master went.
    QSerialPort& port = client_->port();
    // error() keeps only the latest error, so each one is collected as it is signalled and the
    // list is searched for the expected one.
    std::vector<QSerialPort::SerialPortError> signalled;
    QObject::connect(&port, &QSerialPort::errorOccurred,
                     [&](QSerialPort::SerialPortError error) { signalled.push_back(error); });
    EXPECT_FALSE(port.waitForReadyRead(2000));
    EXPECT_NE(std::find(signalled.begin(), signalled.end(), QSerialPort::ReadError),
              signalled.end());
    EXPECT_EQ(port.error(), QSerialPort::ReadError);
    // Cleared so that the ReadError checked after the write must come from the write and not from
    // the read before it.
    port.clearError();
    port.write("AT\r", 3);
    EXPECT_FALSE(port.waitForBytesWritten(1000));
    EXPECT_EQ(port.error(), QSerialPort::ReadError);
    // QSerialPort does not close itself on such an error; its owner has to do that.
    EXPECT_TRUE(port.isOpen());
    client_.reset(); // closing releases QSerialPort's lock file for the path
    SerialClient refused(link());
    EXPECT_FALSE(refused.isOpen());
    EXPECT_EQ(refused.port().error(), QSerialPort::DeviceNotFoundError);
    // A call needs a plugged modem; without one it is refused and not kept for later.
    EXPECT_FALSE(modem_->incomingCall("+48601234567"));

    modem_->replug();
    EXPECT_TRUE(modem_->plugged());
    client_ = std::make_unique<SerialClient>(link());
    ASSERT_TRUE(client_->isOpen());
    EXPECT_EQ(client_->command("AT"), "AT\r\r\nOK\r\n"); // power-up: echo is on again
    EXPECT_EQ(modem_->cnmi(), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_FALSE(modem_->indicatorEvents());
    // An assertion, because the next line reads element 0.
    ASSERT_EQ(modem_->storedMessages(Memory::ME).size(), 1u); // kept
    EXPECT_EQ(modem_->storedMessages(Memory::ME)[0].pdu, pdu);
}

TEST_F(SimulatorTest, ReplugOnAnotherLinkIsTheSameDeviceOnANewPort) {
    const std::string pdu = "0791448720003023240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB"
                            "5E3771B70A";
    // A number of its own, by which the client on the new port can tell that it is talking to the
    // same device.
    config_.imei = "490154203237518";
    start();
    ASSERT_TRUE(modem_->storeSms(Memory::ME, pdu));
    const std::string moved = folder_.path("ttyUSB7");

    // Called without unplug() first, so the replug itself has to take the old link away before the
    // new one counts.
    modem_->replug(moved);
    EXPECT_EQ(modem_->linkPath(), moved);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link())));
    EXPECT_EQ(std::filesystem::read_symlink(moved).string(), modem_->slavePath());
    client_.reset();
    SerialClient client(moved);
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(client.command("AT+CGSN"), "AT+CGSN\r\r\n490154203237518\r\n\r\nOK\r\n");
    EXPECT_EQ(modem_->storedMessages(Memory::ME).size(), 1u);
}

TEST_F(SimulatorTest, UnplugDuringACallEndsIt) {
    startLikeGateway();
    ASSERT_TRUE(modem_->incomingCall("+48601234567"));
    modem_->unplug();
    EXPECT_EQ(modem_->callState(), CallState::Idle);
    client_.reset();
    modem_->replug();
    client_ = std::make_unique<SerialClient>(link());
    ASSERT_TRUE(client_->isOpen());
    // The answer must match exactly, so a RING in front of it would fail here.
    EXPECT_EQ(client_->command("AT"), "AT\r\r\nOK\r\n"); // no RING left over
}

TEST(ModemSimulatorLink, ReplacesAnOldLinkButNothingElse) {
    TempFolder folder;
    const std::string link = folder.path("cello1");
    std::filesystem::create_symlink("/dev/null", link); // left over from a crashed run
    {
        // The inner block ends this simulator, and its own link goes with it, before the next
        // cases start.
        ModemSimulator modem(link);
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), modem.slavePath());
    }
    const std::string file = folder.path("notes.txt");
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the simulator sees it.
    std::ofstream(file) << "keep me";
    // Braces are needed: ModemSimulator(file) as a statement would declare a variable called file.
    EXPECT_THROW(ModemSimulator{file}, std::system_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    // A link that cannot be created is reported from the constructor with the same exception type.
    EXPECT_THROW(ModemSimulator("/nonexistent-folder/cello1"), std::system_error);
}

} // namespace
} // namespace celloblip::modemsim::testing
