// The faults a gateway must survive, made through the control language the
// standalone program speaks.
#include "control_commands.h"
#include "device_families.h"
#include "sim_fixture.h"

namespace celloblip::modemsim::testing {
namespace {

// The 78 hex digits make 39 octets; the first 8 are the service-centre field, which leaves the 31
// that the listing headers report.
constexpr const char* kPdu = "0791448720003023240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB"
                             "5E3771B70A";

// Sends faults through RunControlCommand to the same modem_ that client_ talks to, so a test can
// break something on one side and read the effect on the other.
class ControlFaultTest : public SimulatorTest {
protected:
    std::string control(const std::string& line) {
        bool quit = false;
        return RunControlCommand(*modem_, line, quit);
    }
    // Turns just the echo off. Caller ID and indicators keep their power-up state, so no +CIEV
    // lines mix into the exact matches.
    void startQuiet() {
        start();
        ASSERT_EQ(client_->command("ATE0"), "ATE0\r\r\nOK\r\n");
    }
};

TEST_F(ControlFaultTest, CallsWithCallerIdLateOrNever) {
    config_.ringInterval = 100ms;
    startQuiet();
    ASSERT_EQ(client_->command("AT+CLIP=1"), "\r\nOK\r\n");
    const std::string clip = "\r\n+CLIP: \"+48601234567\",145,,,,0\r\n";

    ASSERT_EQ(control("call +48601234567 late"), "OK\n");
    // With "late" the first ring stands alone and the caller ID follows the second.
    EXPECT_EQ(client_->readUntil(clip), "\r\nRING\r\n\r\nRING\r\n" + clip);
    ASSERT_EQ(client_->command("ATH"), "\r\nOK\r\n");

    ASSERT_EQ(control("call +48601234567 noclip"), "OK\n");
    // Caller ID is still switched on from above; the exact matches show that no +CLIP line comes
    // between these rings.
    for (int ring = 0; ring < 3; ++ring)
        EXPECT_EQ(client_->readUntil("RING\r\n"), "\r\nRING\r\n") << "ring " << ring;
    ASSERT_EQ(client_->command("ATH"), "\r\nOK\r\n");

    // AT+CRC=1 turns the bare ring into its extended form.
    ASSERT_EQ(client_->command("AT+CRC=1"), "\r\nOK\r\n");
    ASSERT_EQ(control("call noclip"), "OK\n");
    EXPECT_EQ(client_->readUntil("VOICE\r\n"), "\r\n+CRING: VOICE\r\n");
    EXPECT_EQ(control("call 1 2 3"), "ERROR: wrong number of arguments to call\n");
}

struct ListingFaultCase : NamedCase {
    const char* damage;
    const char* secondEntry; // what stands for the damaged entry in the listing
};

class ListingFaultTest : public ControlFaultTest,
                         public ::testing::WithParamInterface<ListingFaultCase> {};

// The damaged entry shows its way; the entries around it are untouched.
TEST_P(ListingFaultTest, OneEntryShowsDamagedTheOthersWhole) {
    startQuiet();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(modem_->storeSms(Memory::SM, kPdu));
    ASSERT_EQ(control(std::string("damage sm 2 ") + GetParam().damage), "OK\n");
    const std::string whole = std::string("\r\n") + kPdu;
    EXPECT_EQ(client_->command("AT+CMGL=4"), "\r\n+CMGL: 1,0,,31" + whole + GetParam().secondEntry +
                                                 "\r\n+CMGL: 3,0,,31" + whole + "\r\n\r\nOK\r\n");
}

// "lost" keeps the header's 31 but drops the PDU line, "empty" reports length 0 without a line,
// and "nothex" keeps all 78 characters but puts ~? in place of the two digits 01 at offsets 39 and
// 40.
INSTANTIATE_TEST_SUITE_P(
    Faults, ListingFaultTest,
    ::testing::Values(ListingFaultCase{{"LostPduLine"}, "lost", "\r\n+CMGL: 2,0,,31"},
                      ListingFaultCase{{"EmptySlot"}, "empty", "\r\n+CMGL: 2,0,,0"},
                      ListingFaultCase{
                          {"NotHex"},
                          "nothex",
                          "\r\n+CMGL: 2,0,,31\r\n0791448720003023240DD0E474D81C0EBB01000~?"
                          "11011315214000BE474D81C0EBB5E3771B70A"}),
    CaseName());

TEST_F(ControlFaultTest, DamageOnceOrUntilTheSlotIsDeleted) {
    startQuiet();
    ASSERT_TRUE(modem_->storeSms(Memory::SM, kPdu));
    ASSERT_TRUE(modem_->storeSms(Memory::SM, kPdu));
    const std::string whole = std::string("\r\n") + kPdu;

    ASSERT_EQ(control("damage sm 1 lost once"), "OK\n");
    // This read uses up the fault, yet it still marks the message as read: the status is 0 here
    // and 1 on the next read.
    EXPECT_EQ(client_->command("AT+CMGR=1"), "\r\n+CMGR: 0,,31\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGR=1"), "\r\n+CMGR: 1,,31" + whole + "\r\n\r\nOK\r\n");

    // A lasting fault goes with its slot: a new message there lists whole.
    ASSERT_EQ(control("damage sm 2 empty"), "OK\n");
    EXPECT_EQ(client_->command("AT+CMGR=2"), "\r\n+CMGR: 0,,0\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGR=2"), "\r\n+CMGR: 1,,0\r\n\r\nOK\r\n");
    ASSERT_EQ(client_->command("AT+CMGD=2"), "\r\nOK\r\n");
    // The freed slot 2 is used again, so the next read shows whether the fault went with the old
    // message.
    ASSERT_EQ(modem_->storeSms(Memory::SM, kPdu), 2);
    EXPECT_EQ(client_->command("AT+CMGR=2"), "\r\n+CMGR: 0,,31" + whole + "\r\n\r\nOK\r\n");

    EXPECT_EQ(control("damage sm 9 lost"), "ERROR: no message there\n");
    EXPECT_EQ(control("damage sm 1 torn"), "ERROR: expected one of lost, empty, nothex, none\n");
}

TEST_F(ControlFaultTest, IdentityAnswerWithALineMore) {
    startQuiet();
    // Adds a line OK inside the ATI answer. The CR LF that ends the model line and the one after
    // OK make it look like a final result to FinalResultEnd.
    ASSERT_EQ(control("extra ATI OK"), "OK\n");
    // The test's reader stops at the first OK, as a naive one would: the
    // real final result is left over and would shift every later answer.
    EXPECT_EQ(client_->command("ATI"), "\r\nCelloSim CS-900\r\nOK\r\n");
    // Takes the real OK out of the buffer; left there, it would be returned as the answer to
    // AT+CGMI.
    EXPECT_EQ(client_->drain(100ms), "\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CGMI"), "\r\nCelloSim\r\n\r\nOK\r\n");
    ASSERT_EQ(control("noextra"), "OK\n");
    EXPECT_EQ(client_->command("ATI"), "\r\nCelloSim CS-900\r\n\r\nOK\r\n");
}

TEST_F(ControlFaultTest, RestartOnTheOpenLineIsDeafThenStartsAfresh) {
    // Longer than the 100 ms drain below, so the silence is checked while the modem is still
    // restarting.
    config_.rebootDelay = 300ms;
    config_.bootLines = {"RDY"};
    config_.bootLineInterval = 10ms;
    startQuiet();
    ASSERT_EQ(client_->command("AT+CLIP=1"), "\r\nOK\r\n");
    ASSERT_EQ(control("restart line"), "OK\n");
    EXPECT_TRUE(modem_->booting());
    client_->write("AT\r");
    EXPECT_EQ(client_->drain(100ms), ""); // not even an echo
    EXPECT_EQ(client_->readUntil("RDY\r\n"), "\r\nRDY\r\n");
    // The echo is back and there is one OK: the AT sent during the restart was dropped, not
    // queued.
    EXPECT_EQ(client_->command("AT"), "AT\r\r\nOK\r\n");
    EXPECT_FALSE(modem_->callerIdentification());
    EXPECT_TRUE(modem_->plugged());
}

TEST_F(ControlFaultTest, ResetCommandOfASerialBoardRestartsBehindItsOk) {
    // The family goes in first, then the test's own delays; both must be set before start() builds
    // the simulator from config_.
    ApplyDeviceFamily(config_, *FindDeviceFamily("cinterion"));
    config_.rebootDelay = 100ms;
    config_.bootLineInterval = 10ms;
    startQuiet();
    EXPECT_EQ(client_->command("AT+CFUN=1,1"), "\r\nOK\r\n");
    EXPECT_EQ(client_->readUntil("^SYSSTART\r\n"), "\r\n^SYSSTART\r\n");
    EXPECT_TRUE(modem_->plugged());
    EXPECT_EQ(client_->command("AT"), "AT\r\r\nOK\r\n");
}

TEST_F(ControlFaultTest, RestartOffTheBusDropsThePortAndComesBack) {
    ApplyDeviceFamily(config_, *FindDeviceFamily("sim800"));
    config_.rebootDelay = 200ms;
    startQuiet();
    // This family keeps its port when it restarts by itself, as its row in the family tests shows;
    // the bus argument makes the port go away all the same.
    ASSERT_EQ(control("restart bus"), "OK\n");
    ASSERT_TRUE(modem_->waitUntil([&] { return !modem_->plugged(); }, 3s));
    // The client on the vanished port is destroyed first, so that its lock file is gone when a new
    // one opens the same path.
    client_.reset();
    ASSERT_TRUE(modem_->waitUntil([&] { return modem_->plugged(); }, 3s));
    client_ = std::make_unique<SerialClient>(link());
    ASSERT_TRUE(client_->isOpen());
    EXPECT_EQ(client_->command("AT"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(control("restart sideways"), "ERROR: expected one of line, bus\n");
}

TEST_F(ControlFaultTest, VendorNoiseOnDemandAndEveryInterval) {
    startQuiet();
    // On demand the three noise lines come together; with an interval they come singly.
    ASSERT_EQ(control("noise"), "OK\n");
    EXPECT_EQ(client_->readUntil("^MODE:5,4\r\n"),
              "\r\n^RSSI:14\r\n\r\n^BOOT:38170881,0,0,0,72\r\n\r\n^MODE:5,4\r\n");
    // Periodic noise goes on across a restart, one line at a time in turn.
    ASSERT_EQ(control("set noise_interval_ms 30"), "OK\n");
    ASSERT_EQ(control("restart line"), "OK\n");
    EXPECT_FALSE(client_->readUntil("^RSSI:14\r\n").empty());
    EXPECT_FALSE(client_->readUntil("^BOOT:").empty());
}

TEST_F(ControlFaultTest, SlotsRenumberedWhenTheIndexBaseChanges) {
    startQuiet();
    ASSERT_TRUE(modem_->storeSms(Memory::SM, kPdu));
    ASSERT_TRUE(modem_->storeSms(Memory::SM, kPdu));
    // The stored messages keep their order and move from slots 1 and 2 to 0 and 1, so index 2 now
    // holds nothing and reads as error 321.
    ASSERT_EQ(control("set first_index 0"), "OK\n");
    EXPECT_EQ(control("messages sm"), std::string("0 0 ") + kPdu + "\n1 0 " + kPdu + "\nOK\n");
    EXPECT_EQ(client_->command("AT+CMGR=2"), "\r\n+CMS ERROR: 321\r\n");
    ASSERT_EQ(client_->command("AT+CMGD=0"), "\r\nOK\r\n");
    EXPECT_EQ(modem_->storeSms(Memory::SM, kPdu), 0);
}

} // namespace
} // namespace celloblip::modemsim::testing
