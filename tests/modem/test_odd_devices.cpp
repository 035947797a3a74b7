// Devices as people have them: one that restarts on its open line, refuses a
// setting it advertises, rings without a caller ID, or answers an identity
// question with a line more than others. Against the simulated modem on a
// real pseudo-terminal.
#include "cp1250.h"
#include "deliver_pdu.h"
#include "engine_fixture.h"

#include <algorithm>

using namespace celloblip;
using namespace celloblip::testing;
using modemsim::Failure;
using modemsim::Feature;

namespace {

struct PartOutcome {
    int status, part;
};

} // namespace

class OddDeviceTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        gsm->SetAppDir(dir.path().toStdString());
        gsm->OnSupervision = [this](TOxGSM*, const std::string& line) { lines.push_back(line); };
        gsm->OnNewSMS = [this](TOxGSM*, const std::string&, const std::string& text,
                               const std::string&, const std::string&, bool, TUDHinfo&,
                               const std::string&, bool) { sms.push_back(text); };
        gsm->OnAfterSend = [this](TOxGSM*, std::string&, const std::string&, int& status,
                                  const std::string&, int, int part, int, bool) {
            sent.push_back({status, part});
        };
    }

    void TearDown() override {
        gsm->OnSupervision = nullptr;
        EngineTest::TearDown();
    }

    void Connect(modemsim::ModemConfig config = {}) {
        config.sendDelay = std::chrono::milliseconds(50);
        StartModem(std::move(config));
        gsm->SetDisableAutoRxSMS(true);
        gsm->SetDeleteSMSafterRead(true);
        gsm->SetCheckPwrSig(false);
        gsm->SetHangUpVoiceConnection(true);
        ASSERT_TRUE(ConnectTo(Link())) << modem->transcript();
        ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));
    }

    std::size_t LinesWith(const std::string& utf8) const {
        const std::string text = Utf8ToCp1250(utf8);
        return static_cast<std::size_t>(std::ranges::count_if(
            lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    // A stored SMS announced as the device does: it must be read and deleted.
    ::testing::AssertionResult SmsGoesThrough(const std::u16string& text) {
        const std::size_t before = sms.size();
        modem->injectSms(BuildDeliverPdu(Sms(text)));
        if (WaitFor([&] { return sms.size() > before; }, 10s) && sms.back() == Utf16ToCp1250(text))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << sms.size() - before << " SMS\n"
                                             << modem->transcript();
    }

    std::vector<std::string> lines, sms;
    std::vector<PartOutcome> sent;
};

// What a device says when it starts again on its own line: SIMCom's boot
// lines, Quectel's and Cinterion's. The set-up runs again once, both
// memories are listed and the call log says it once.
class RestartTest : public OddDeviceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RestartTest, DeviceIsSetUpAgainAndWorks) {
    Connect();
    // A start-up line soon after the set-up is the device finishing its own start.
    WaitFor([] { return false; }, 5200ms);
    const std::size_t setups = modem->commandCount("AT+CNMI=");
    const std::size_t listings = modem->commandCount("AT+CMGL=");
    modem->writeRaw(GetParam());
    ASSERT_TRUE(WaitFor([&] { return modem->commandCount("AT+CNMI=") == setups + 1; }, 12s))
        << modem->transcript();
    ASSERT_TRUE(WaitFor([&] { return modem->commandCount("AT+CMGL=") >= listings + 2; }, 5s));
    EXPECT_EQ(LinesWith("modem uruchomił się ponownie: ustawiam go od nowa"), 1u);
    EXPECT_TRUE(gsm->Connected());
    EXPECT_TRUE(SmsGoesThrough(u"after the restart"));
    // Its own set-up ("AT&F" turns the echo on again) is no second restart.
    WaitFor([] { return false; }, 2s);
    EXPECT_EQ(modem->commandCount("AT+CNMI="), setups + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Families, RestartTest,
    ::testing::Values("\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n\r\nCall Ready\r\n\r\nSMS "
                      "Ready\r\n",
                      "\r\nRDY\r\n\r\n+QIND: SMS DONE\r\n", "\r\n^SYSSTART\r\n"),
    [](const auto& row) {
        return std::string(row.index == 0 ? "Simcom" : row.index == 1 ? "Quectel" : "Cinterion");
    });

// Part 2 of 3 is on its way when the device restarts: it may or may not be
// on the air, so it is reported as such and never sent again; part 3 goes
// after the new set-up. Three parts on the air, not four.
TEST_F(OddDeviceTest, PartOnTheAirWhenTheDeviceRestartsIsNotSentAgain) {
    Connect();
    WaitFor([] { return false; }, 5200ms);
    Failure slow;
    slow.kind = Failure::Kind::Slow;
    slow.delay = std::chrono::milliseconds(1500);
    slow.times = Failure::kAlways;
    modem->failCommand("AT+CMGS", slow);
    gsm->SetSMSNumber("601234567");
    gsm->SetSMSText(std::string(400, 'a'));
    ASSERT_EQ(gsm->SendSMS(), 3);
    ASSERT_TRUE(WaitFor([&] { return modem->sentPdus().size() == 2; }, 10s));
    modem->writeRaw("\r\nRDY\r\n\r\nSMS Ready\r\n");
    ASSERT_TRUE(WaitFor([&] { return sent.size() == 3; }, 20s)) << modem->transcript();
    EXPECT_EQ(sent[0].status, 1);
    EXPECT_EQ(sent[1].status, TOxGSM::SendStatusUnknownDevice);
    EXPECT_EQ(sent[1].part, 2);
    EXPECT_EQ(sent[2].status, 1);
    EXPECT_EQ(modem->sentPdus().size(), 3u);
}

// A Qualcomm-based stick offers ds=1 and refuses it with "+CMS ERROR: 303":
// the next value it offers is taken and the device works.
TEST_F(OddDeviceTest, RefusedIndicationValueFallsBack) {
    Failure refused;
    refused.kind = Failure::Kind::CmsError;
    refused.code = 303;
    refused.times = Failure::kAlways;
    StartModem();
    modem->failCommand("AT+CNMI=2,1,0,1,1", refused);
    gsm->SetDisableAutoRxSMS(true);
    gsm->SetDeleteSMSafterRead(true);
    gsm->SetCheckPwrSig(false);
    ASSERT_TRUE(ConnectTo(Link())) << modem->transcript();
    EXPECT_EQ(modem->commandCount("AT+CNMI=2,1,0,2,1"), 1u);
    EXPECT_EQ(modem->cnmi(), (std::vector<int>{2, 1, 0, 2, 1}));
    EXPECT_EQ(gsm->Capabilities().CapCNMI.Command, "AT+CNMI=2,1,0,2,1");
    EXPECT_TRUE(SmsGoesThrough(u"after the fallback"));
}

// Features a device refuses mark it as lacking them; only PDU mode is a must.
TEST_F(OddDeviceTest, RefusedOptionalFeaturesLeaveTheDeviceWorking) {
    const struct {
        const char* refused;
        const char* named;
    } cases[] = {
        // The set-up commands, not their probes ("AT+CLIP=?").
        {"AT+CLIP=1", "modem nie obsługuje numeru dzwoniącego (odmówił AT+CLIP=1): połączenia są "
                      "rozłączane i zgłaszane bez numeru"},
        {"AT+CMER=2", "modem nie obsługuje wskaźników stanu (odmówił AT+CMER=2,0,0,2)"},
        {"AT+CNMI=2", "modem nie obsługuje powiadomień o nowych SMS"},
        {"ATZ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        gsm->SetActive(false);
        ASSERT_TRUE(WaitFor([this] { return !gsm->Active(); }, 5s));
        lines.clear();
        Failure refused;
        refused.times = Failure::kAlways;
        StartModem();
        modem->failCommand(c.refused, refused);
        connected = disconnected = 0;
        ASSERT_TRUE(ConnectTo(Link())) << modem->transcript();
        if (c.named) {
            EXPECT_EQ(LinesWith(c.named), 1u) << ::testing::PrintToString(lines);
        }
        // Said once for the device, not at every connection.
        gsm->SetConnected(false);
        ASSERT_TRUE(WaitFor([this] { return !gsm->Connected(); }, 5s));
        connected = 0;
        gsm->SetConnected(true);
        ASSERT_TRUE(WaitFor([this] { return connected > 0; }, 10s));
        if (c.named) {
            EXPECT_EQ(LinesWith(c.named), 1u);
        }
    }
}

// "RING" without a "+CLIP": caller ID off, refused, late or never sent. The
// call is hung up and reported as withheld, once.
TEST_F(OddDeviceTest, BareRingIsHungUpAndReportedOnce) {
    const struct {
        const char* name;
        bool callerIdRefused;
        const char* rings; // what the device sends
    } cases[] = {
        {"CallerIdRefused", true, "\r\nRING\r\n"},
        {"NoClipAfterTwoRings", false, "\r\nRING\r\n|\r\nRING\r\n"},
        {"CallerHangsUpAfterOneRing", false, "\r\nRING\r\n|\r\nNO CARRIER\r\n"},
        {"CringWithoutClip", false, "\r\n+CRING: VOICE\r\n|\r\n+CRING: VOICE\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gsm->SetActive(false);
        ASSERT_TRUE(WaitFor([this] { return !gsm->Active(); }, 5s));
        rings.clear();
        modemsim::ModemConfig config;
        if (c.callerIdRefused) config.probe(Feature::Clip).supported = false;
        connected = disconnected = 0;
        Connect(config);
        const std::size_t hangUps = modem->commandCount("ATH");
        std::string rest = c.rings;
        for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1)) {
            modem->writeRaw(rest.substr(0, bar));
            WaitFor([] { return false; }, 500ms);
        }
        modem->writeRaw(rest);
        ASSERT_TRUE(WaitFor([this] { return !rings.empty(); }, 6s)) << modem->transcript();
        ASSERT_TRUE(WaitForCommand("ATH", 5s, hangUps + 1));
        WaitFor([] { return false; }, 500ms);
        EXPECT_EQ(rings, (std::vector<std::string>{"unknown"}));
    }
}

// An "ATI2" that itself answers "OK" leaves a second "OK" behind: it stays
// with its command, so the model, the IMEI and the revision are each read
// from their own reply.
TEST_F(OddDeviceTest, IdentityReplyWithALineMoreShiftsNothing) {
    modemsim::ModemConfig config;
    config.identification[2] = "OK";
    modem = std::make_unique<modemsim::ModemSimulator>(Link(), config);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_FALSE(models.empty());
    EXPECT_EQ(models.back(), "CelloSim/CS-900|356938035643809");
    const TPhone phone = gsm->Phone();
    EXPECT_EQ(phone.IMEI, "356938035643809");
    EXPECT_EQ(phone.Manufacturer, "CelloSim");
    EXPECT_EQ(phone.Revision, "CS900_11.05.2");
    EXPECT_NE(phone.AddOnInfo.find("ATI2 -> OK\r\nATI4 -> CelloSim"), std::string::npos)
        << phone.AddOnInfo;
}

// A call whose first hang-up the device refuses rings on: it is hung up again
// at its next ring, and still reported once.
TEST_F(OddDeviceTest, BareRingThatRingsOnIsHungUpAgainNotReportedAgain) {
    modemsim::ModemConfig config;
    config.ringInterval = std::chrono::milliseconds(1500);
    Connect(config);
    Failure refused;
    for (const char* hangUp : {"ATH", "AT+CHUP"})
        modem->failCommand(hangUp, refused);
    ASSERT_TRUE(modem->incomingCall("+48601234567", modemsim::ClipTiming::Never));
    ASSERT_TRUE(WaitFor([this] { return modem->callState() == modemsim::CallState::Idle; }, 15s))
        << modem->transcript();
    EXPECT_EQ(rings, (std::vector<std::string>{"unknown"}));
    EXPECT_GE(modem->commandCount("ATH"), 2u);
}

// A command the device never answers (it restarted, or lost it) holds up
// neither a ringing call nor the new set-up: the call waits at most the
// device's short silence limit, a start-up line ends the wait at once.
TEST_F(OddDeviceTest, CommandLeftUnansweredHoldsUpNoCallAndNoSetUp) {
    const struct {
        const char* name;
        bool restart; // the device says it is starting up, else a call rings
    } cases[] = {{"CallRings", false}, {"DeviceRestarts", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gsm->SetActive(false);
        ASSERT_TRUE(WaitFor([this] { return !gsm->Active(); }, 5s));
        rings.clear();
        lines.clear();
        connected = disconnected = 0;
        Connect();
        WaitFor([] { return false; }, 5200ms); // past the device's own start
        Failure silence;
        silence.kind = Failure::Kind::Silence;
        modem->failCommand("AT+CMGL", silence);
        const std::size_t setups = modem->commandCount("AT+CNMI=");
        const std::size_t listings = modem->commandCount("AT+CMGL");
        modem->writeRaw("\r\n+CMTI: \"SM\",1\r\n"); // a listing that will get no answer
        ASSERT_TRUE(WaitForCommand("AT+CMGL", 5s, listings + 1));
        const auto start = std::chrono::steady_clock::now();
        if (c.restart) {
            modem->writeRaw("\r\nRDY\r\n\r\nSMS Ready\r\n");
            ASSERT_TRUE(WaitFor([&] { return modem->commandCount("AT+CNMI=") > setups; }, 10s));
            EXPECT_EQ(disconnected, 0);
        } else {
            ASSERT_TRUE(modem->incomingCall("+48601234567"));
            ASSERT_TRUE(WaitFor([this] { return !rings.empty(); }, 15s)) << modem->transcript();
            ASSERT_TRUE(WaitForCommand("ATH", 5s));
        }
        // The listing's own limit is 35 s; neither waited for it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    }
}

// A caller ID that comes after the call was reported as withheld reports it
// no second time; the next call's number is reported as usual.
TEST_F(OddDeviceTest, LateCallerIdIsNoSecondReportAndTheNextCallHasItsNumber) {
    gsm->SetHangUpVoiceConnection(false);
    Connect();
    gsm->SetHangUpVoiceConnection(false);
    modem->writeRaw("\r\nRING\r\n");
    ASSERT_TRUE(WaitFor([this] { return !rings.empty(); }, 6s));
    modem->writeRaw("\r\nRING\r\n\r\n+CLIP: \"601234567\",129\r\n");
    WaitFor([] { return false; }, 500ms);
    EXPECT_EQ(rings, (std::vector<std::string>{"unknown"}));
    // A new call (no ring for longer than one call's rings are apart).
    WaitFor([] { return false; }, 8500ms);
    modem->writeRaw("\r\nRING\r\n\r\n+CLIP: \"601234568\",129\r\n");
    ASSERT_TRUE(WaitFor([this] { return rings.size() == 2; }, 5s));
    EXPECT_EQ(rings[1], "+48601234568");
}

// A device whose "AT+CNMI?" never shows what it was set to (it answers in a
// way of its own) is set up again once, then not asked again.
TEST_F(OddDeviceTest, SetupPollThatNeverAgreesIsNotAskedAgain) {
    StartModem();
    modem->addExtraLine("AT+CNMI?", "+CNMI: 0,0,0,0,0");
    gsm->SetDisableAutoRxSMS(true);
    gsm->SetDeleteSMSafterRead(true);
    gsm->SetCheckPwrSig(true);
    gsm->SetCheckInterval(1);
    ASSERT_TRUE(ConnectTo(Link())) << modem->transcript();
    ASSERT_TRUE(WaitFor([this] { return modem->commandCount("AT+CNMI?") >= 2; }, 20s))
        << modem->transcript();
    WaitFor([] { return false; }, 6s);
    const std::size_t polls = modem->commandCount("AT+CNMI?");
    // The set-up commands, not the "AT+CNMI=?" probe.
    const std::size_t setups = modem->commandCount("AT+CNMI=2");
    WaitFor([] { return false; }, 4s);
    EXPECT_EQ(modem->commandCount("AT+CNMI?"), polls);
    EXPECT_EQ(modem->commandCount("AT+CNMI=2"), setups);
    EXPECT_EQ(setups, 2u) << modem->transcript(); // the connection's set-up and one more
}
