/*
 * Checks that each device family behaves on the line as its row in the table says, from set-up
 * commands through SMS listing and calls to the restart. SetUp loads the family into config_ and
 * starts the simulator, so every parameterised test begins with that family freshly started and
 * the echo off. Most expected texts are compared whole, with their line breaks and order. A last
 * test, outside the table, compares the default configuration with the e173 family.
 */
#include "device_families.h"
#include "sim_fixture.h"

#include <utility>
#include <vector>

namespace celloblip::modemsim::testing {
namespace {

// An SMS-DELIVER in modem form, 31 octets after its service-centre field.
constexpr const char* kPdu = "0791448720003023240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB"
                             "5E3771B70A";

// One family as the line shows it.
struct FamilyCase : NamedCase {
    const char* cnmiTest; // the "AT+CNMI=?" line
    // Set-up commands the family refuses or lacks, and their final results.
    std::vector<std::pair<const char*, const char*>> refusals;
    // Sent in two tests: to show that the family takes it, and before the restart, to have a
    // setting that the restart must clear.
    const char* accepted; // the value the set-up settles on
    const char* listing;  // "+CMGL=4" header of the first stored SMS
    const char* ring;     // "RING" or "+CRING: VOICE"
    const char* clip;     // the caller-ID line for +48601234567
    const char* callEnd;  // after the far end ends a dialled call, as it arrives
    const char* bootText; // what a restart says before the first command, as it arrives
    // Decides whether the restart test keeps its client or waits for the port to go and opens it
    // again.
    bool serial;          // the restart keeps the port
};

class FamilyTest : public SimulatorTest, public ::testing::WithParamInterface<FamilyCase> {
protected:
    void SetUp() override {
        // The row's name is also the family key. FindDeviceFamily returns null for an unknown key
        // and the result is dereferenced at once, so a row must use a key that the lookup knows.
        ApplyDeviceFamily(config_, *FindDeviceFamily(GetParam().name));
        config_.rebootDelay = 200ms;
        // Wide enough for a terminal to open a port that came back on the bus
        // before the first boot line.
        config_.bootLineInterval = 250ms;
        config_.alertDelay = 20ms;
        start();
        ASSERT_EQ(client_->command("ATE0"), "ATE0\r\r\nOK\r\n");
    }
};

// Each refused command must answer with its final result alone. The accepted value comes after
// them, which also shows that a refusal does not block a later set-up.
TEST_P(FamilyTest, SetUpAnswersAsTheFamilyDoes) {
    const FamilyCase& family = GetParam();
    EXPECT_EQ(client_->command("AT+CNMI=?"),
              "\r\n" + std::string(family.cnmiTest) + "\r\n\r\nOK\r\n");
    for (const auto& [command, refusal] : family.refusals)
        EXPECT_EQ(client_->command(command), "\r\n" + std::string(refusal) + "\r\n") << command;
    EXPECT_EQ(client_->command(family.accepted), "\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CLIP=1"), "\r\nOK\r\n");
}

TEST_P(FamilyTest, ListsAndRingsInItsOwnShapes) {
    const FamilyCase& family = GetParam();
    ASSERT_TRUE(modem_->storeSms(Memory::SM, kPdu));
    // The header shows two differences at once: whether slots count from 0 or 1, and whether the
    // empty field is written as nothing or as a pair of quotes.
    EXPECT_EQ(client_->command("AT+CMGL=4"),
              "\r\n" + std::string(family.listing) + "\r\n" + kPdu + "\r\n\r\nOK\r\n");

    ASSERT_EQ(client_->command("AT+CLIP=1"), "\r\nOK\r\n");
    ASSERT_TRUE(modem_->incomingCall("+48601234567"));
    const std::string burst = "\r\n" + std::string(family.ring) + "\r\n\r\n" + family.clip + "\r\n";
    // No AT+CMER was sent, so the burst is expected without +CIEV lines in front.
    EXPECT_EQ(client_->readUntil(family.clip + std::string("\r\n")), burst);
    ASSERT_EQ(client_->command("ATH").substr(0, 6), "\r\nOK\r\n");

    // Removes whatever the family still says about the ended call, which would otherwise stand
    // before the texts matched below.
    client_->drain(100ms);
    ASSERT_EQ(client_->command("ATD601234567;"), "\r\nOK\r\n");
    ASSERT_TRUE(modem_->waitForCallState(CallState::Alerting, 3s));
    ASSERT_TRUE(modem_->remoteAnswer());
    ASSERT_TRUE(modem_->remoteHangUp());
    // readUntil returns everything up to the end of its needle, so equality with the needle means
    // that nothing came before it. A row must therefore give the complete text from the answered
    // call to the last line, such as the VOICE CALL line ahead of NO CARRIER.
    EXPECT_EQ(client_->readUntil(family.callEnd), family.callEnd);
}

TEST_P(FamilyTest, RestartsByItselfIntoPowerUpStateWithItsBootLines) {
    const FamilyCase& family = GetParam();
    // Sets what the last lines expect to find cleared; without it the zeros could simply be left
    // from the start.
    ASSERT_EQ(client_->command(family.accepted), "\r\nOK\r\n");
    ASSERT_EQ(client_->command("AT+CLIP=1"), "\r\nOK\r\n");
    ASSERT_TRUE(modem_->restart());
    if (family.serial) {
        EXPECT_TRUE(modem_->plugged());
        // Deaf while it restarts: a command now would be lost.
        ASSERT_TRUE(modem_->waitUntil([&] { return !modem_->booting(); }, 3s));
    } else {
        // Waiting for the port to go first keeps the second wait from succeeding on the port as it
        // was before the restart.
        ASSERT_TRUE(modem_->waitUntil([&] { return !modem_->plugged(); }, 3s));
        client_.reset(); // the gone port's lock file must go before the path is opened again
        ASSERT_TRUE(modem_->waitUntil([&] { return modem_->plugged(); }, 3s));
        client_ = std::make_unique<SerialClient>(link());
        ASSERT_TRUE(client_->isOpen());
    }
    // An empty needle matches at once and would prove nothing, so rows without boot text skip
    // this. The longest text has six lines; at 250 ms apart they take about 1.5 s, well within the
    // 5 s limit.
    if (*family.bootText != '\0') {
        EXPECT_EQ(client_->readUntil(family.bootText, 5s), family.bootText);
    }
    // Echo on again, and the set-up is gone.
    EXPECT_EQ(client_->command("AT"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(modem_->cnmi(), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_FALSE(modem_->callerIdentification());
}

// Many refusals follow from the ranges in the row's first text: 2,1,1,0,0 fails against
// (0-3),(0-3),(0,2),(0-2),(0,1) because the third value may be 0 or 2. The ranges do not tell
// everything: the row that also refuses AT+CIND? rejects 2,1,0,1,0 although each value lies within
// them, and takes 2,1,0,2,0.
INSTANTIATE_TEST_SUITE_P(
    Families, FamilyTest,
    ::testing::Values(
        FamilyCase{{"e173"},
                   "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)",
                   {{"AT+CNMI=3,1,0,0,0", "ERROR"}},
                   "AT+CNMI=2,1,0,1,0",
                   "+CMGL: 1,0,,31",
                   "RING",
                   "+CLIP: \"+48601234567\",145,,,,0",
                   "\r\nNO CARRIER\r\n",
                   "",
                   false},
        FamilyCase{{"sim800"},
                   "+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)",
                   {{"AT+CNMI=2,1,1,0,0", "ERROR"}},
                   "AT+CNMI=2,1,0,1,0",
                   "+CMGL: 1,0,\"\",31",
                   "RING",
                   "+CLIP: \"+48601234567\",145,\"\",0,\"\",0",
                   "\r\nNO CARRIER\r\n",
                   "\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n\r\nCall Ready\r\n\r\nSMS "
                   "Ready\r\n",
                   true},
        FamilyCase{{"sim7600"},
                   "+CNMI: (0-2),(0-3),(0,2),(0-2),(0-1)",
                   {{"AT+CNMI=2,1,1,0,0", "ERROR"}},
                   "AT+CNMI=2,1,0,1,0",
                   "+CMGL: 0,0,,31",
                   "RING",
                   "+CLIP: \"+48601234567\",145,,,,0",
                   "\r\nVOICE CALL: END: 000010\r\n\r\nNO CARRIER\r\n",
                   "\r\nRDY\r\n\r\n+CPIN: READY\r\n\r\nSMS DONE\r\n\r\nPB DONE\r\n",
                   true},
        FamilyCase{{"quectel"},
                   "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)",
                   {{"AT+CNMI=3,1,0,0,0", "ERROR"}},
                   "AT+CNMI=2,1,0,1,0",
                   "+CMGL: 0,0,,31",
                   "RING",
                   "+CLIP: \"+48601234567\",145,,,,0",
                   "\r\nNO CARRIER\r\n",
                   "\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n\r\n+QUSIM: 1\r\n\r\n+QIND: "
                   "SMS DONE\r\n\r\n+QIND: PB DONE\r\n",
                   false},
        FamilyCase{{"cinterion"},
                   "+CNMI: (0,1,2),(0,1),(0,2),(0),(1)",
                   {{"AT+CNMI=2,2,0,0,1", "+CMS ERROR: 303"},
                    {"AT+CNMI=2,1,0,1,1", "+CMS ERROR: 303"},
                    {"AT+CMER=2,0,0,1", "ERROR"}},
                   "AT+CNMI=2,1,0,0,1",
                   "+CMGL: 1,0,,31",
                   "RING",
                   "+CLIP: \"+48601234567\",145,,,,0",
                   "\r\nNO CARRIER\r\n",
                   "\r\n^SYSSTART\r\n",
                   true},
        FamilyCase{{"telit"},
                   "+CNMI: (0-3),(0-3),(0,2,3),(0-2),(0,1)",
                   {{"AT+CNMI=2,1,1,0,0", "ERROR"}},
                   "AT+CNMI=2,1,0,1,0",
                   "+CMGL: 1,0,,31",
                   "RING",
                   "+CLIP: \"+48601234567\",145,,,,0",
                   "\r\nNO CARRIER\r\n",
                   "",
                   true},
        FamilyCase{{"wavecom"},
                   "+CNMI: (0-3),(0-3),(0-3),(0-2),(0,1)",
                   {{"AT+CPMS=\"ME\"", "+CMS ERROR: 302"}},
                   "AT+CNMI=2,1,0,2,0",
                   "+CMGL: 1,0,,31",
                   "RING",
                   "+CLIP: \"+48601234567\",145",
                   "\r\nNO CARRIER\r\n\r\n+WIND: 6,1\r\n",
                   "",
                   true},
        FamilyCase{{"qualcomm"},
                   "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)",
                   {{"AT+CNMI=2,1,0,1,0", "+CMS ERROR: 303"},
                    {"AT+CMER=2,0,0,2", "ERROR"},
                    {"AT+CIND?", "ERROR"}},
                   "AT+CNMI=2,1,0,2,0",
                   "+CMGL: 0,0,,31",
                   "RING",
                   "+CLIP: \"+48601234567\",145,,,,0",
                   "\r\nHANGUP: 1\r\n",
                   "",
                   false},
        FamilyCase{{"sonyericsson"},
                   "+CNMI: (2),(0,1,3),(0,2),(0,1),(0)",
                   {{"AT+CNMI=2,2,0,0,0", "+CMS ERROR: 303"}, {"AT+CMER=2,0,0,2", "ERROR"}},
                   "AT+CNMI=2,1,0,1,0",
                   "+CMGL: 1,0,,31",
                   "RING",
                   "+CLIP: \"+48601234567\",145,,,,0",
                   "\r\nNO CARRIER\r\n",
                   "",
                   true}),
    CaseName());

// A family's identity replaces the project's own texts only when it is chosen.
TEST(DeviceFamilies, DefaultIsTheE173StickWithTheProjectsIdentity) {
    const ModemConfig defaults;
    // The default belongs to the first family of the list, so putting another family in front
    // without changing the default fails here.
    EXPECT_EQ(defaults.family, DeviceFamilies().front().key);
    EXPECT_EQ(defaults.manufacturer, "CelloSim");
    ModemConfig chosen;
    ApplyDeviceFamily(chosen, *FindDeviceFamily("e173"));
    EXPECT_EQ(chosen.manufacturer, "huawei");
    chosen.manufacturer = defaults.manufacturer;
    chosen.model = defaults.model;
    chosen.revision = defaults.revision;
    chosen.identification = defaults.identification;
    // Everything the line shows besides identity is the same.
    EXPECT_EQ(chosen.probe(Feature::Cnmi).text, defaults.probe(Feature::Cnmi).text);
    EXPECT_EQ(chosen.callEndLines, defaults.callEndLines);
    EXPECT_EQ(chosen.clipTail, defaults.clipTail);
    EXPECT_EQ(chosen.firstIndex, defaults.firstIndex);
    EXPECT_EQ(chosen.restartsOnLine, defaults.restartsOnLine);
    EXPECT_EQ(chosen.bootLines, defaults.bootLines);
    EXPECT_EQ(chosen.noise, defaults.noise);
    // The lookup answers an unknown key with null instead of falling back to a default family.
    EXPECT_EQ(FindDeviceFamily("nokia"), nullptr);
}

} // namespace
} // namespace celloblip::modemsim::testing
