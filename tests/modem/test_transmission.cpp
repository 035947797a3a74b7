// Sending SMS, the reference counter, the port search and the signal call
// against the simulated modem.
#include "cp1250.h"
#include "deliver_pdu.h"
#include "engine_fixture.h"
#include "ini_file.h"
#include "kept_file.h"
#include "kept_send_queue.h"
#include "sms_pdu.h"
#include "sms_splitter.h"
#include "state_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

using namespace celloblip;
using namespace celloblip::testing;
using modemsim::Failure;

namespace {

struct AfterSend {
    std::string marker, number, text;
    int status, ref, part, total;
    std::u16string text16;
};

} // namespace

class TransmissionTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        gsm->SetAppDir(dir.path().toStdString());
        gsm->OnAfterSend = [this](TOxGSM*, std::string& marker, const std::string& number,
                                  int& status, const std::string& text, int ref, int part,
                                  int total, bool) {
            sent.push_back({marker, number, text, status, ref, part, total, gsm->SentText16()});
        };
        gsm->OnSendProgress = [this](TOxGSM*, int queued) { progress.push_back(queued); };
    }

    void Connect(modemsim::ModemConfig config = {}) {
        config.sendDelay = std::chrono::milliseconds(50);
        StartModem(std::move(config));
        gsm->SetCheckPwrSig(false);
        gsm->SetAutoConnect(true);
        gsm->SetACTimerInterval(200);
        ASSERT_TRUE(ConnectTo(Link()));
        ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));
        progress.clear();
    }

    int Send(const std::string& number, const std::string& text, const std::string& marker = "m1") {
        gsm->SetSMSMessageMarker(marker);
        gsm->SetSMSNumber(number);
        gsm->SetSMSText(text);
        return gsm->SendSMS();
    }

    // A new simulated device on the same link (the old one may still be busy
    // with a part on the air), and the component connected to it.
    bool ConnectToAFreshModem() {
        modem.reset();
        modemsim::ModemConfig config;
        config.sendDelay = std::chrono::milliseconds(50);
        StartModem(config);
        return ConnectTo(Link());
    }

    // The network answers AT+CMGS only after `delay`.
    void SlowNetwork(std::chrono::milliseconds delay) {
        Failure slow;
        slow.kind = Failure::Kind::Slow;
        slow.delay = delay;
        modem->failCommand("AT+CMGS", slow);
    }

    std::vector<AfterSend> sent;
    std::vector<int> progress;
};

TEST_F(TransmissionTest, ThreePartMessageKeepsTheLinkAndReportsEveryPart) {
    Connect();
    const std::string text(400, 'a');
    ASSERT_EQ(Send("601234567", text), 3);
    const StringList lines = gsm->TxMessageParts();
    ASSERT_TRUE(WaitFor([this] { return sent.size() == 3; }, 10s)) << modem->transcript();
    EXPECT_EQ(modem->commandCount("AT+CMMS=1"), 1u);
    const auto pdus = modem->sentPdus();
    ASSERT_EQ(pdus.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SendQueueLine line = ParseSendQueueLine(lines[i]);
        EXPECT_EQ(pdus[i].pdu, line.pdu);
        EXPECT_EQ(std::to_string(pdus[i].declaredLength), line.tpduLength);
        EXPECT_EQ(sent[i].part, static_cast<int>(i) + 1);
        EXPECT_EQ(sent[i].total, 3);
        EXPECT_EQ(sent[i].status, 1);
        EXPECT_EQ(sent[i].ref, *pdus[i].reference);
        EXPECT_EQ(sent[i].marker, "m1");
        EXPECT_EQ(sent[i].number, "+48601234567");
    }
    EXPECT_TRUE(WaitFor([this] { return progress.size() == 4; }, 5s));
    EXPECT_EQ(progress, (std::vector<int>{3, 2, 1, 0}));
}

TEST_F(TransmissionTest, LineBreaksComeBackInTheReportAndPolishLettersAreFolded) {
    Connect();
    gsm->SetCutCRLFfromText(false);
    ASSERT_EQ(Send("601234567", Utf8ToCp1250("Zażółć\r\n\"gęślą\"")), 1);
    EXPECT_EQ(gsm->SMSText(), "Zazolc\r\n\"gesla\"");
    ASSERT_TRUE(WaitFor([this] { return sent.size() == 1; }, 10s));
    EXPECT_EQ(sent[0].text, "Zazolc\r\n%~gesla%~");
}

TEST_F(TransmissionTest, ErrorOnEveryAttemptRestartsQuietlyThenAbandonsThePart) {
    Connect();
    Failure cms;
    cms.kind = Failure::Kind::CmsError;
    cms.code = 500;
    cms.times = Failure::kAlways;
    modem->failCommand("AT+CMGS", cms);
    ASSERT_EQ(Send("601234567", "never accepted"), 1);
    ASSERT_TRUE(WaitFor([this] { return sent.size() == 1; }, 30s)) << modem->transcript();
    EXPECT_EQ(sent[0].status, 0);
    EXPECT_EQ(sent[0].ref, -1);
    EXPECT_EQ(modem->commandCount("AT+CMGS"), 3u);
    EXPECT_TRUE(Reported("TimeOUT --> Quiet Modem RESTART"));
    EXPECT_TRUE(WaitFor([this] { return Reported("SendSMS error: SMS REJECTED"); }, 5s));
    EXPECT_EQ(gsm->SendQueueCount(), 0);
    // The connection ended after the part was given up, and comes back.
    modem->clearFailures();
    EXPECT_TRUE(WaitFor([this] { return gsm->Connected(); }, 15s)) << modem->transcript();
}

// The second failure of a part restarts the connection. A message the device
// delivered right after the failure must survive the restart; a call that
// rang then rings again afterwards and is reported once.
TEST_F(TransmissionTest, MessageAndCallDuringAFailedPartSurviveTheQuietRestartOnce) {
    std::vector<std::string> texts, callers;
    gsm->OnNewSMS = [&](TOxGSM*, const std::string&, const std::string& text, const std::string&,
                        const std::string&, bool, TUDHinfo&, const std::string&,
                        bool) { texts.push_back(text); };
    gsm->OnRing = [&](TOxGSM*, const std::string& number) { callers.push_back(number); };
    gsm->SetDisableAutoRxSMS(false); // delivered at once (+CMT), never stored
    gsm->SetHangUpVoiceConnection(true);
    modemsim::ModemConfig config;
    config.ringInterval = std::chrono::milliseconds(800);
    Connect(config);
    modem->updateConfig(
        [](modemsim::ModemConfig& c) { c.sendDelay = std::chrono::milliseconds(500); });
    Failure cms;
    cms.kind = Failure::Kind::CmsError;
    cms.code = 500;
    cms.times = 2;
    modem->failCommand("AT+CMGS", cms);
    ASSERT_EQ(Send("601234567", "accepted at the third attempt"), 1);
    ASSERT_TRUE(WaitFor([this] { return modem->commandCount("AT+CMGS") >= 2; }, 10s));
    // Held back while the part is on its way, they follow the error at once.
    modem->injectSms(BuildDeliverPdu(Sms(u"arrived meanwhile")));
    ASSERT_TRUE(modem->incomingCall("+48601555666"));
    ASSERT_TRUE(WaitFor([&] { return !texts.empty() && !callers.empty(); }, 20s))
        << modem->transcript();
    EXPECT_TRUE(Reported("TimeOUT --> Quiet Modem RESTART"));
    ASSERT_TRUE(WaitFor([this] { return modem->callState() == modemsim::CallState::Idle; }, 10s));
    EXPECT_TRUE(WaitFor([this] { return sent.size() == 1; }, 20s));
    EXPECT_EQ(texts, std::vector<std::string>{"arrived meanwhile"});
    EXPECT_EQ(callers, std::vector<std::string>{"+48601555666"});
}

// A refusal is a refusal whatever its kind: "+CME ERROR" (a busy SIM, a lost
// network) is retried by the rule of "+CMS ERROR", and logged with its code.
TEST_F(TransmissionTest, CmsAndCmeRefusalsAreRetriedAlike) {
    const struct {
        const char* name;
        Failure::Kind kind;
        int code;
        const char* logged;
    } cases[] = {
        {"Cms", Failure::Kind::CmsError, 500, "[+CMS ERROR: 500]"},
        {"Cme", Failure::Kind::CmeError, 515, "[+CME ERROR: 515]"},
    };
    Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        reports.clear();
        Failure refusal;
        refusal.kind = c.kind;
        refusal.code = c.code;
        modem->failCommand("AT+CMGS", refusal);
        const std::size_t before = modem->commandCount("AT+CMGS");
        ASSERT_EQ(Send("601234567", "refused once"), 1);
        ASSERT_TRUE(WaitFor([this] { return sent.size() == 1; }, 30s)) << modem->transcript();
        EXPECT_EQ(sent[0].status, 1);
        EXPECT_EQ(modem->commandCount("AT+CMGS") - before, 2u);
        EXPECT_TRUE(Reported(std::string("SendSMS error(timeout): ERROR SENDING SMS ") + c.logged));
        // Read as the refusal it is, not as a device without an answer.
        EXPECT_FALSE(Reported("SendSMS error: no result"));
        EXPECT_FALSE(Reported("SendSMS error: TimeOUT"));
    }
}

TEST_F(TransmissionTest, ACompleteAnswerEndsThePartAtOnce) {
    // Twenty parts would take minutes if every part waited for more data
    // after its final OK.
    Connect();
    const int parts = Send("601234567", std::string(153 * 6, 'b'));
    ASSERT_GE(parts, 6);
    EXPECT_TRUE(WaitFor([&] { return sent.size() == static_cast<std::size_t>(parts); }, 15s));
}

TEST_F(TransmissionTest, NoticeDuringTheResultWaitIsHandledFromTheKeptText) {
    Connect();
    std::vector<std::string> texts;
    gsm->OnNewSMS = [&](TOxGSM*, const std::string&, const std::string& text, const std::string&,
                        const std::string&, bool, TUDHinfo&, const std::string&,
                        bool) { texts.push_back(text); };
    SlowNetwork(std::chrono::milliseconds(600));
    ASSERT_EQ(Send("601234567", "slow network"), 1);
    ASSERT_TRUE(WaitForCommand("AT+CMGS", 5s));
    // A short wait for the PDU to be typed, then a notice while the network is slow.
    ASSERT_TRUE(
        WaitFor([this] { return !modem->sentPdus().empty() || modem->received().size() > 0; }, 5s));
    modem->storeSms(modemsim::Memory::SM,
                    "07914806010013F0040B918406214365F700004250214105008002C834");
    modem->writeRaw("\r\n+CMTI: \"SM\",1\r\n");
    ASSERT_TRUE(WaitFor([&] { return sent.size() == 1 && !texts.empty(); }, 15s))
        << modem->transcript();
    EXPECT_EQ(sent[0].status, 1);
    EXPECT_EQ(texts[0], "Hi");
}

TEST_F(TransmissionTest, PartsSurviveAnUnpluggedDevice) {
    Connect();
    Failure silence;
    silence.kind = Failure::Kind::Silence;
    modem->failCommand("AT+CMGS", silence); // the first part hangs in the result wait
    ASSERT_EQ(Send("601234567", std::string(300, 'c')), 2);
    ASSERT_TRUE(WaitFor([this] { return !modem->sentPdus().empty(); }, 10s));
    modem->unplug();
    WaitFor([] { return false; }, 500ms);
    modem->replug();
    ASSERT_TRUE(WaitFor([this] { return sent.size() == 2; }, 60s)) << modem->transcript();
    // The first part's text was with the device when it went: it may be on
    // the air, so it is reported as such and never sent again, as after a
    // stop; the second waits for the device and goes once.
    EXPECT_EQ(sent[0].part, 1);
    EXPECT_EQ(sent[0].status, TOxGSM::SendStatusUnknownDevice);
    EXPECT_EQ(sent[1].part, 2);
    EXPECT_EQ(sent[1].status, 1) << modem->transcript();
    EXPECT_EQ(modem->sentPdus().size(), 2u);
}

TEST_F(TransmissionTest, MissingPromptCountsAsAFailureAndThePartIsTriedAgain) {
    Connect();
    Failure noPrompt;
    noPrompt.kind = Failure::Kind::NoPrompt;
    modem->failCommand("AT+CMGS", noPrompt);
    ASSERT_EQ(Send("601234567", "after a lost prompt"), 1);
    // The first attempt waits for the prompt, then for a result; the second succeeds.
    ASSERT_TRUE(WaitFor([this] { return sent.size() == 1; }, 40s)) << modem->transcript();
    EXPECT_EQ(sent[0].status, 1);
    EXPECT_EQ(modem->commandCount("AT+CMGS"), 2u);
    EXPECT_EQ(modem->sentPdus().size(), 1u);
    EXPECT_TRUE(Reported("SendSMS error: TimeOUT"));
}

// Only the device's words count: a text that contains a result code must
// neither fail a good part nor pass one the device never answered.
TEST_F(TransmissionTest, ResultsAreReadFromTheDeviceNotFromThePartsText) {
    const struct {
        const char* name;
        const char* text;
        bool firstSilent; // the first attempt gets no answer at all
    } cases[] = {
        {"ErrorInTheText", "Status: +CMS ERROR: 500 means nothing here", false},
        {"ResultInTheText", "Ref +CMGS: 7 OK", true},
    };
    Connect();
    gsm->SendResultLimitMs = 2000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        modem->clearFailures();
        const std::size_t pdusBefore = modem->sentPdus().size();
        if (c.firstSilent) {
            Failure silence;
            silence.kind = Failure::Kind::Silence;
            modem->failCommand("AT+CMGS", silence);
        }
        ASSERT_EQ(Send("601234567", c.text), 1);
        ASSERT_TRUE(WaitFor([this] { return sent.size() == 1; }, 30s)) << modem->transcript();
        const auto pdus = modem->sentPdus();
        // Once on the air; a part the device never answered is not taken
        // as sent for its own text, nor sent a second time.
        ASSERT_EQ(pdus.size() - pdusBefore, 1u);
        EXPECT_EQ(gsm->SendQueueCount(), 0);
        if (c.firstSilent) {
            EXPECT_EQ(sent[0].status, TOxGSM::SendStatusUnknownDevice);
            EXPECT_EQ(sent[0].ref, -1);
            continue;
        }
        EXPECT_EQ(sent[0].status, 1);
        ASSERT_TRUE(pdus.back().reference.has_value());
        EXPECT_EQ(sent[0].ref, *pdus.back().reference);
    }
}

TEST_F(TransmissionTest, ADeviceThatKeepsTalkingFailsThePartWithinTheBound) {
    Connect();
    gsm->SendResultLimitMs = 3000;
    Failure silence;
    silence.kind = Failure::Kind::Silence;
    modem->failCommand("AT+CMGS", silence);
    ASSERT_EQ(Send("601234567", "talked over"), 1);
    ASSERT_TRUE(WaitFor([this] { return !modem->sentPdus().empty(); }, 10s));
    // A ring faster than any silence limit for as long as the part waits.
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (sent.empty() && std::chrono::steady_clock::now() < deadline) {
        modem->writeRaw("\r\nRING\r\n");
        WaitFor([this] { return !sent.empty(); }, 300ms);
    }
    ASSERT_EQ(sent.size(), 1u) << modem->transcript();
    // The wait ended on the bound; the text had gone out, so the part is of
    // unknown outcome and not sent again.
    EXPECT_EQ(sent[0].status, TOxGSM::SendStatusUnknownDevice);
    EXPECT_EQ(modem->sentPdus().size(), 1u);
    EXPECT_TRUE(Reported("SendSMS error: no result (the device kept talking)"));
}

// A state store in the test's folder ("kept/").
std::unique_ptr<StateStore> OpenStore(const QTemporaryDir& dir) {
    std::string error;
    auto store = StateStore::Open(dir.filePath(QStringLiteral("kept")).toStdString(), &error);
    EXPECT_TRUE(store) << error;
    return store;
}

// The kept queue outlives the worker: a stop keeps the waiting parts, and the
// part that was on the air is reported at the next start, never resent.
TEST_F(TransmissionTest, PartsKeptAtAStopGoOutAfterTheStartAndOneOnTheAirIsNotResent) {
    const auto store = OpenStore(dir);
    ASSERT_TRUE(store);
    gsm->KeptQueue.Attach(store.get(), "Cello1");
    const QString file = QString::fromStdString(store->Path());
    Connect();
    SlowNetwork(std::chrono::minutes(5));
    ASSERT_EQ(Send("601234567", std::string(300, 'k')), 2);
    ASSERT_TRUE(WaitFor([this] { return modem->sentPdus().size() == 1; }, 10s));
    gsm->SetActive(false);
    ASSERT_FALSE(gsm->Active());
    EXPECT_EQ(gsm->SendQueueCount(), 2);
    EXPECT_TRUE(sent.empty());
    // Numbers and texts: for the user's eyes only.
    constexpr auto kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                             QFileDevice::ReadOther | QFileDevice::WriteOther;
    EXPECT_TRUE(QFile::permissions(file) & QFileDevice::ReadOwner);
    EXPECT_FALSE(QFile::permissions(file) & kOthers);
    EXPECT_FALSE(QFile::permissions(QFileInfo(file).absolutePath()) &
                 (kOthers | QFileDevice::ExeGroup | QFileDevice::ExeOther));

    // A fresh device: the old one is still busy with the part on the air.
    const std::vector<modemsim::SentPdu> before = modem->sentPdus();
    ASSERT_TRUE(ConnectToAFreshModem());
    ASSERT_TRUE(WaitFor([this] { return sent.size() == 2; }, 20s)) << modem->transcript();
    EXPECT_EQ(sent[0].status, TOxGSM::SendStatusUnknown);
    EXPECT_EQ(sent[0].part, 1);
    EXPECT_EQ(sent[0].number, "+48601234567");
    EXPECT_EQ(sent[1].status, 1);
    EXPECT_EQ(sent[1].part, 2);
    // Part 1 went out once, before the stop; part 2 once, after the start.
    ASSERT_EQ(modem->sentPdus().size(), 1u);
    EXPECT_NE(modem->sentPdus()[0].pdu, before[0].pdu);
    EXPECT_EQ(gsm->SendQueueCount(), 0);

    // Nothing is reported or sent again at the start after that.
    gsm->SetActive(false);
    ASSERT_TRUE(ConnectTo(Link()));
    WaitFor([] { return false; }, 500ms);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(modem->sentPdus().size(), 1u);
    gsm->SetActive(false);
    gsm->KeptQueue.Attach(nullptr, {});
}

// A stop while a part is on the air waits for its result (within its bound)
// and keeps it: the part is not "unknown" at the next start, and the parts
// after it go out then.
TEST_F(TransmissionTest, StopWaitsForThePartOnTheAirAndTheRestWait) {
    const auto store = OpenStore(dir);
    ASSERT_TRUE(store);
    gsm->KeptQueue.Attach(store.get(), "Cello1");
    Connect();
    SlowNetwork(std::chrono::seconds(2));
    ASSERT_EQ(Send("601234567", std::string(400, 's')), 3);
    ASSERT_TRUE(WaitFor([this] { return modem->sentPdus().size() == 1; }, 10s));
    gsm->SetActive(false);
    ASSERT_FALSE(gsm->Active());
    ASSERT_EQ(sent.size(), 1u) << modem->transcript();
    EXPECT_EQ(sent[0].status, 1);
    EXPECT_EQ(sent[0].ref, *modem->sentPdus()[0].reference);
    EXPECT_EQ(gsm->SendQueueCount(), 2);
    EXPECT_EQ(modem->sentPdus().size(), 1u);

    modem->clearFailures();
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitFor([this] { return sent.size() == 3; }, 20s)) << modem->transcript();
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].status, 1);
        EXPECT_EQ(sent[i].part, static_cast<int>(i) + 1);
    }
    EXPECT_EQ(modem->sentPdus().size(), 3u);
    gsm->SetActive(false);
    gsm->KeptQueue.Attach(nullptr, {});
}

// Every part is paid for: a text over the limit is refused whole, before
// anything is queued or the reference counter moves; one at the limit goes.
TEST_F(TransmissionTest, TextNeedingMorePartsThanTheLimitIsRefusedWhole) {
    Connect();
    gsm->SetSMSMaxParts(2);
    const int reference = gsm->RefNumber();
    gsm->SetSMSNumber("601234567");
    gsm->SetSMSText(std::string(400, 'x'));
    std::string refusal;
    EXPECT_EQ(gsm->SendSMS(&refusal), 0);
    EXPECT_EQ(Cp1250ToUtf8(refusal),
              "tekst za długi: 3 części SMS, najwięcej 2 (max_parts); skróć tekst");
    EXPECT_EQ(gsm->SendQueueCount(), 0);
    EXPECT_EQ(gsm->RefNumber(), reference);
    refusal.clear();
    EXPECT_EQ(gsm->SendSMS16(std::u16string(200, u'ż'), &refusal), 0); // UCS-2: 3 parts
    EXPECT_FALSE(refusal.empty());
    refusal.clear();
    gsm->SetSMSText(std::string(300, 'y'));
    EXPECT_EQ(gsm->SendSMS(&refusal), 2) << refusal;
    ASSERT_TRUE(WaitFor([this] { return sent.size() == 2; }, 10s)) << modem->transcript();
    EXPECT_EQ(modem->sentPdus().size(), 2u);
}

// A 16-bit text reaches the network whole: in UCS-2 when GSM 7-bit cannot
// hold it, in 7-bit when it can, and the host reads each part's whole text.
TEST_F(TransmissionTest, SixteenBitTextsGoOutWhole) {
    Connect();
    const struct {
        std::u16string text;
        int coding;
    } cases[] = {{u"Привіт 🙂 Zażółć", 2}, {u"Cena {10€} ΔΩ", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.text).toStdString());
        sent.clear();
        const std::size_t before = modem->sentPdus().size();
        gsm->SetSMSNumber("601234567");
        std::string refusal;
        ASSERT_EQ(gsm->SendSMS16(c.text, &refusal), 1) << refusal;
        ASSERT_TRUE(WaitFor([this] { return sent.size() == 1; }, 10s)) << modem->transcript();
        ASSERT_EQ(modem->sentPdus().size(), before + 1);
        const std::string pdu = modem->sentPdus().back().pdu;
        EXPECT_EQ(ReceivedText16(pdu), c.text);
        TSMS reader;
        reader.ParsePdu(pdu);
        EXPECT_EQ(reader.Coding, c.coding);
        EXPECT_EQ(sent[0].status, 1);
        EXPECT_EQ(sent[0].text16, c.text);
    }
}

// The kept queue holds 16-bit parts as they are: after a stop and a new
// start the waiting part goes out with its emoji, and the part whose outcome
// is unknown is reported with its whole text.
TEST_F(TransmissionTest, SixteenBitPartsKeptAtAStopGoOutWholeAfterTheStart) {
    const auto store = OpenStore(dir);
    ASSERT_TRUE(store);
    gsm->KeptQueue.Attach(store.get(), "Cello1");
    Connect();
    SlowNetwork(std::chrono::minutes(5));
    // 67 units fit a joined UCS-2 part: the emoji opens the second part.
    const std::u16string head = std::u16string(66, u'Я');
    const std::u16string tail = u"🙂 ґ ґ ґ";
    gsm->SetSMSNumber("601234567");
    std::string refusal;
    ASSERT_EQ(gsm->SendSMS16(head + tail, &refusal), 2) << refusal;
    ASSERT_TRUE(WaitFor([this] { return modem->sentPdus().size() == 1; }, 10s));
    gsm->SetActive(false);
    const std::vector<KeptPartRow> kept = store->Parts("Cello1");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept[0].onAir);
    EXPECT_FALSE(kept[1].onAir);
    EXPECT_EQ(ParseSendQueueLine(QueueLineOf(kept[1].part)).text16, tail);

    ASSERT_TRUE(ConnectToAFreshModem());
    ASSERT_TRUE(WaitFor([this] { return sent.size() == 2; }, 20s)) << modem->transcript();
    EXPECT_EQ(sent[0].status, TOxGSM::SendStatusUnknown);
    EXPECT_EQ(sent[0].text16, head);
    EXPECT_EQ(sent[1].status, 1);
    EXPECT_EQ(sent[1].text16, tail);
    ASSERT_EQ(modem->sentPdus().size(), 1u);
    EXPECT_EQ(ReceivedText16(modem->sentPdus()[0].pdu), tail);
    gsm->SetActive(false);
    gsm->KeptQueue.Attach(nullptr, {});
}

TEST_F(TransmissionTest, KeptQueueFileKeepsEveryByteOfItsLinesAndSkipsJunk) {
    const std::deque<QueuedPart> parts{{"12,00AB,\"50%\r\nx\",\"m\",1,2,+48601", 1},
                                       {"12,00CD,\"y\",\"m\",2,2,+48601", 0}};
    const std::string text = FormatKeptSendQueue(parts, true);
    const KeptSendQueueContents back = ParseKeptSendQueue(text + "junk\nW;x;line\nW;1;\n");
    ASSERT_EQ(back.outcomeUnknown, std::vector<std::string>{parts[0].line});
    ASSERT_EQ(back.waiting.size(), 1u);
    EXPECT_EQ(back.waiting[0].line, parts[1].line);
    EXPECT_EQ(ParseKeptSendQueue(FormatKeptSendQueue(parts, false)).waiting[0].RetryCount, 1);
}

// The on-air mark belongs to the part: a part queued by the main thread
// while the head is on the air must not clear the head's mark (a crash then
// would send the head twice), and a head that left takes its mark along, so
// the part behind it is never reported instead of sent. Equal parts (the
// same text twice) are told apart too.
TEST_F(TransmissionTest, TheOnAirMarkBelongsToItsPart) {
    const struct {
        const char* name;
        std::vector<std::string> queued;
        bool removeHead;
        std::vector<std::string> unknown;
        std::vector<std::string> waiting;
    } cases[] = {
        {"queued behind", {"head", "next"}, false, {"head"}, {"next"}},
        {"head left", {"head", "next"}, true, {}, {"next"}},
        {"equal parts, head left", {"same", "same"}, true, {}, {"same"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        auto store = OpenStore(folder);
        ASSERT_TRUE(store);
        {
            KeptSendQueue kept;
            kept.Attach(store.get(), "Cello1");
            SendQueueT queue;
            queue.Append({c.queued[0], 0});
            kept.Save(queue, true);
            for (std::size_t i = 1; i < c.queued.size(); ++i)
                queue.Append({c.queued[i], 0});
            kept.Save(queue);
            // The head's result arrives but the program ends before the save
            // that would clear its mark.
            if (c.removeHead) {
                queue.RemoveHead();
                kept.Save(queue);
            }
        }
        KeptSendQueue reopened;
        reopened.Attach(store.get(), "Cello1");
        EXPECT_EQ(reopened.Count(), static_cast<int>(c.unknown.size() + c.waiting.size()));
        const KeptSendQueueContents back = reopened.Take();
        EXPECT_EQ(back.outcomeUnknown, c.unknown);
        std::vector<std::string> waiting;
        for (const QueuedPart& part : back.waiting)
            waiting.push_back(part.line);
        EXPECT_EQ(waiting, c.waiting);
        // Reported once: the next start finds only the waiting parts.
        KeptSendQueue again;
        again.Attach(store.get(), "Cello1");
        EXPECT_TRUE(again.Take().outcomeUnknown.empty());
    }
}

// A part of unknown outcome leaves the store only with its outcome recorded:
// a program that dies while recording it finds the part again at the next
// start instead of losing its outcome.
TEST_F(TransmissionTest, AnOutcomeUnknownPartLeavesTheStoreOnlyWithItsOutcome) {
    QTemporaryDir folder;
    {
        auto store = OpenStore(folder);
        ASSERT_TRUE(store);
        KeptSendQueue kept;
        kept.Attach(store.get(), "Cello1");
        SendQueueT queue;
        queue.Append({"head", 0});
        kept.Save(queue, true);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dies while the outcome is being recorded.
        std::string error;
        auto store =
            StateStore::Open(folder.filePath(QStringLiteral("kept")).toStdString(), &error);
        KeptSendQueue kept;
        kept.Attach(store.get(), "Cello1");
        kept.Take([](const std::string&) { _exit(0); });
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto store = OpenStore(folder);
    ASSERT_TRUE(store);
    KeptSendQueue kept;
    kept.Attach(store.get(), "Cello1");
    std::vector<std::string> reported;
    const KeptSendQueueContents back =
        kept.Take([&](const std::string& line) { reported.push_back(line); });
    EXPECT_EQ(back.outcomeUnknown, std::vector<std::string>{"head"});
    EXPECT_EQ(reported, std::vector<std::string>{"head"});
}

TEST_F(TransmissionTest, CounterFileThatCannotBeReadIsLeftAsItIs) {
    // A folder where the file should be: it cannot be read, nor replaced.
    const QString ini = dir.filePath(QStringLiteral("ReferenceNumbers.ini"));
    ASSERT_TRUE(QDir().mkpath(ini + QStringLiteral("/keep")));
    EXPECT_FALSE(WriteIniValue(ini.toStdString(), "RefNum", "{TEST-CELLO}", "5"));
    EXPECT_TRUE(QFileInfo(ini + QStringLiteral("/keep")).isDir());
    Connect();
    ASSERT_EQ(Send("601234567", "a"), 1);
    ASSERT_EQ(Send("601234567", "b"), 1);
    ASSERT_TRUE(WaitFor([this] { return sent.size() == 2; }, 15s));
    // Named once, however many parts go out.
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const std::string& r) {
                                return r.find("ReferenceNumbers.ini write error") !=
                                       std::string::npos;
                            }),
              1);
}

TEST_F(TransmissionTest, SendingWhileDisconnectedIsRefused) {
    ASSERT_EQ(Send("601234567", "x"), -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Cp1250ToUtf8(messages[0]), "Brak połączenia z modemem GSM!");
    EXPECT_TRUE(gsm->TxMessageParts().size() <= 1);
}

TEST_F(TransmissionTest, ReferenceCounterIsKeptPerDeviceInOneFile) {
    const std::string ini = dir.filePath("ReferenceNumbers.ini").toStdString();
    ASSERT_TRUE(WriteIniValue(ini, "RefNum", "{TEST-CELLO}", "300"));
    ASSERT_TRUE(WriteIniValue(ini, "RefNum", "Other", "7"));
    Connect();
    EXPECT_EQ(gsm->RefNumber(), 44); // the low eight bits
    ASSERT_EQ(Send("601234567", std::string(200, 'd')), 2);
    EXPECT_EQ(ReadIniValue(ini, "RefNum", "{TEST-CELLO}"), "45");
    EXPECT_EQ(ReadIniValue(ini, "RefNum", "Other"), "7");
    // Assigning a text alone never writes the counter.
    gsm->SetSMSText(std::string(400, 'e'));
    EXPECT_EQ(ReadIniValue(ini, "RefNum", "{TEST-CELLO}"), "45");
}

TEST_F(TransmissionTest, EncipheredTextIsFramedAndCutAt325Characters) {
    gsm->SetEncodeSMS(true);
    gsm->SetEncodePIN("ab");
    gsm->SetSMSText(std::string(400, 'x'));
    const std::string text = gsm->SMSText();
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(0, 2), "66");
    EXPECT_EQ(text.substr(text.size() - 2), "BB");
    EXPECT_EQ(text.size(), 2 + 8 + 325 * 2 + 2);
}

// --- Port search ---

struct SearchCase {
    const char* name;
    int ports;    // simulated port paths searched, in order
    int deviceOn; // index of the port with a device, -1 for none
};

class SearchTest : public EngineTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchTest, ReportsEveryStepAndTheOutcome) {
    const SearchCase& c = GetParam();
    StringList ports;
    for (int i = 0; i < c.ports; ++i)
        ports.push_back(Link("port" + std::to_string(i + 1)));
    std::unique_ptr<modemsim::ModemSimulator> device;
    if (c.deviceOn >= 0)
        device =
            std::make_unique<modemsim::ModemSimulator>(ports[static_cast<std::size_t>(c.deviceOn)]);
    TOxGSM search;
    search.SetListSystemPorts(false);
    search.SetExtraPorts(ports);
    search.RefreshPortList();
    ASSERT_EQ(search.PortList(), ports);
    std::vector<std::string> steps;
    search.OnSearchProgress = [&](TOxGSM*, int progress, const std::string& port, int found) {
        steps.push_back(std::to_string(progress) + "," + port + "," + std::to_string(found));
    };
    search.SetAutoConnect(false);
    search.SetActive(true);
    search.SearchModem();
    ASSERT_TRUE(WaitFor([&] { return !search.Searching() && !steps.empty(); }, 30s));
    std::vector<std::string> expected;
    const int tried = c.deviceOn >= 0 ? c.deviceOn + 1 : c.ports;
    for (int i = 0; i < tried; ++i)
        expected.push_back(std::to_string((i + 1) * 100 / c.ports) + "," +
                           ports[static_cast<std::size_t>(i)] + ",-1");
    expected.push_back(c.deviceOn >= 0 ? "0," + ports[static_cast<std::size_t>(c.deviceOn)] + ",1"
                                       : "0,brak modemu,0");
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(search.Connected(), c.deviceOn >= 0);
    search.SetActive(false);
}

INSTANTIATE_TEST_SUITE_P(Ports, SearchTest,
                         ::testing::Values(SearchCase{"TwoPortsDeviceOnLast", 2, 1},
                                           SearchCase{"ThreePortsDeviceOnLast", 3, 2},
                                           SearchCase{"NoDevice", 2, -1}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PortList, NaturalOrder) {
    StringList ports;
    ReadComPorts(ports, {"COM10", "COM3", "COM1", "COM2", "/dev/ttyUSB10", "/dev/ttyUSB2"});
    StringList ours;
    for (const auto& p : ports)
        if (p.find("COM") == 0 || p.find("/dev/ttyUSB") == 0) ours.push_back(p);
    EXPECT_EQ(ours, (StringList{"/dev/ttyUSB2", "/dev/ttyUSB10", "COM1", "COM2", "COM3", "COM10"}));
}

TEST_F(EngineTest, SignalCallIsHungUpOnceTheFarEndRings) {
    StartModem();
    gsm->SetCheckPwrSig(false);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));
    gsm->SetSendOneSignal(true);
    gsm->Dial("+48601234567");
    ASSERT_TRUE(WaitForCommand("ATD+48601234567;", 5s));
    ASSERT_TRUE(WaitForCommand("AT+CHUP", 10s)) << modem->transcript();
    EXPECT_FALSE(gsm->SendOneSignal());
    const std::size_t hangUps = modem->commandCount("ATH");
    // A second ringing indication queues nothing more.
    modem->writeRaw("\r\n+CIEV: 3,3\r\n");
    WaitFor([] { return false; }, 500ms);
    EXPECT_EQ(modem->commandCount("ATH"), hangUps);
}
