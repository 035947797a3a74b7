// Connection set-up, probing, shut-down and reconnection against the simulated
// modem on a real pseudo-terminal.
#include "deliver_pdu.h"
#include "engine_fixture.h"
#include "serial_port.h"
#include "text_lines.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QtGlobal>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

using namespace celloblip;
using namespace celloblip::testing;
using modemsim::Failure;
using modemsim::Feature;

using ConnectionTest = EngineTest;

// Follows one complete connection from the probes to the configured device. The capability table,
// the phone record and the state of the simulated modem are compared separately, so a value that
// was read but not applied, or the reverse, shows up.
TEST_F(ConnectionTest, FullSetUpProbesTheDeviceAndFillsThePhoneRecord) {
    StartModem();
    ASSERT_TRUE(ConnectTo(Link()));
    EXPECT_EQ(connecting, 1);
    EXPECT_TRUE(gsm->Connected());
    EXPECT_FALSE(gsm->NeverConnected());

    const TCapabilityTable caps = gsm->Capabilities();
    EXPECT_TRUE(caps.CapCNMI.Usable);
    EXPECT_EQ(caps.CapCLIP.Command, "AT+CLIP=1");
    EXPECT_EQ(caps.CapCMER.Command, "AT+CMER=2,0,0,2");
    EXPECT_EQ(caps.CapCBC.Command, "AT+CBC");
    EXPECT_EQ(caps.CapCSQ.Command, "AT+CSQ");
    EXPECT_TRUE(caps.CapCMGF.Usable);
    EXPECT_TRUE(caps.CapCMMS.Usable);

    const TPhone phone = gsm->Phone();
    EXPECT_EQ(phone.Manufacturer, "CelloSim");
    EXPECT_EQ(phone.Model, "CS-900");
    EXPECT_EQ(phone.IMEI, "356938035643809");
    EXPECT_EQ(phone.Revision, "CS900_11.05.2");
    EXPECT_EQ(phone.SIMSmsTotal, 20);
    EXPECT_EQ(phone.PhoneSmsTotal, 40);
    EXPECT_EQ(gsm->SMSSIMCapacity(), 20);
    EXPECT_EQ(phone.PhoneBookTotal, 500);
    EXPECT_NE(phone.AddOnInfo.find("ATI0 -> "), std::string::npos);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models.front(), "CelloSim/CS-900|356938035643809");
    // The closing "OK" report may come after the connected event that ended ConnectTo, so it is
    // waited for and not read at once.
    EXPECT_TRUE(WaitFor([this] { return !reports.empty() && reports.back() == "OK"; }, 5s));

    // The set-up list goes out in order after the probes, and the device
    // ends up configured for PDU mode with stored-message notices.
    const auto commands = modem->receivedCommands();
    // std::search needs the five lines next to each other. A command slipped in between them fails
    // the test even if the order is kept.
    const std::vector<std::string> setup = {"AT", "AT&F", "ATZ", "ATE0", "AT+CMGF=0"};
    auto it = std::search(commands.begin(), commands.end(), setup.begin(), setup.end());
    EXPECT_NE(it, commands.end());
    // Index 1 is the second CNMI value: 1 asks for a notice that a message was stored, where 2
    // would deliver the message itself.
    EXPECT_EQ(modem->cnmi()[1], 1);
    EXPECT_TRUE(modem->callerIdentification());
    EXPECT_TRUE(modem->indicatorEvents());
}

namespace {

// Qt calls a message handler on the thread that logs, which can be the worker while the main
// thread takes the lines, so both sides hold this mutex.
std::mutex traceMutex;
std::vector<std::string> traceLines;

// qInstallMessageHandler takes a plain function pointer, so the handler cannot capture anything
// and keeps its lines in the globals above. While installed it swallows the messages of other
// categories.
void KeepAtTrace(QtMsgType, const QMessageLogContext& context, const QString& message) {
    // The category can be null, and building a std::string from null is undefined, so that test
    // comes first.
    if (!context.category || std::string(context.category) != "celloblip.at") return;
    std::lock_guard lock(traceMutex);
    traceLines.push_back(message.toStdString());
}

std::vector<std::string> TakeAtTrace() {
    std::lock_guard lock(traceMutex);
    // Leaves an empty list behind, so each call returns just what was logged since the one before.
    return std::exchange(traceLines, {});
}

} // namespace

// The AT trace is off by default; with it on (the modem log is kept) both
// directions go to the program's log with visible line ends.
TEST_F(ConnectionTest, AtTraceShowsBothDirectionsOnlyWhenOn) {
    // Installed before the connection is made, so the whole set-up dialogue has to pass without a
    // trace line before the trace is switched on.
    const QtMessageHandler before = qInstallMessageHandler(KeepAtTrace);
    StartModem();
    ASSERT_TRUE(ConnectTo(Link()));
    EXPECT_TRUE(TakeAtTrace().empty());
    SetAtTrace(true);
    gsm->SetATCommand("AT+CSQ");
    ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));
    const std::vector<std::string> trace = TakeAtTrace();
    SetAtTrace(false);
    qInstallMessageHandler(before);
    const auto has = [&](const std::string& direction, const std::string& text) {
        // Direction and text must stand in the same line; finding them in two different lines
        // would not show which way the text went.
        return std::any_of(trace.begin(), trace.end(), [&](const std::string& line) {
            return Contains(line, direction) && Contains(line, text);
        });
    };
    EXPECT_TRUE(has("-->", "AT+CSQ<CR>")) << JoinLines(trace);
    EXPECT_TRUE(has("<--", "<CR><LF>OK<CR><LF>")) << JoinLines(trace);
}

TEST_F(ConnectionTest, DefaultInitStringsGoOutAsTheyAreWithoutProbing) {
    StartModem();
    // Without automatic set-up no "=?" query may go out, which the count of 0 for AT+CLIP=? stands
    // for. The init lines are then sent unchanged, whatever the device supports.
    gsm->SetAutoModemINIT(false);
    ASSERT_TRUE(ConnectTo(Link()));
    EXPECT_EQ(modem->commandCount("AT+CLIP=?"), 0u);
    for (const char* line : {"AT&F", "ATE0", "AT+CMGF=0", "AT+CNMI=2,2,0,1,1", "AT+CLIP=1"})
        EXPECT_GE(modem->commandCount(line), 1u) << line;
    // Battery and signal are polled with the plain commands although no
    // init line mentions them.
    const TCapabilityTable caps = gsm->Capabilities();
    EXPECT_EQ(caps.CapCBC.Command, "AT+CBC");
    EXPECT_EQ(caps.CapCSQ.Command, "AT+CSQ");
    gsm->SetCheckInterval(1);
    EXPECT_TRUE(WaitForCommand("AT+CSQ", 5s)) << modem->transcript();
}

TEST_F(ConnectionTest, MissingPortGivesOneDisconnectAndAReport) {
    const std::string missing = Link("nothing-here");
    // ConnectTo gives up at the first disconnect event, well before its 5 s if the port cannot be
    // opened. A second event would come only later, which is why the test goes on serving events
    // before it counts.
    EXPECT_FALSE(ConnectTo(missing, 5s));
    // Let any late event arrive before counting.
    WaitFor([] { return false; }, 300ms);
    EXPECT_EQ(disconnected, 1);
    EXPECT_TRUE(Reported("SerialConnect error [" + missing + "] : "));
}

TEST_F(ConnectionTest, SilentDeviceFailsTheFirstAT) {
    StartModem();
    Failure silence;
    silence.kind = Failure::Kind::Silence;
    // The silence has to last for every repetition of AT; if it ended after one, a retry could
    // still connect.
    silence.times = Failure::kAlways;
    modem->failCommand("AT", silence);
    EXPECT_FALSE(ConnectTo(Link(), 10s));
    WaitFor([] { return false; }, 300ms);
    EXPECT_EQ(disconnected, 1);
    EXPECT_TRUE(Reported("Modem CONNECT ERROR [" + Link() + "] (deadlockTimeout) : "));
    EXPECT_FALSE(gsm->Connected());
}

// A program that ended between "AT+CMGS" and its text leaves the device at
// the "> " prompt, where every command is taken for the message's text: the
// next connection cancels it first.
TEST_F(ConnectionTest, DeviceLeftAtTheSendPromptConnectsAgain) {
    StartModem();
    {
        // The inner scope closes this port before the component opens the same link.
        QSerialPort left(QString::fromStdString(Link()));
        ASSERT_TRUE(left.open(QIODevice::ReadWrite));
        // The second command gets no text and no end mark after it, so the device stays in text
        // entry when the port closes.
        left.write("AT+CMGF=0\rAT+CMGS=23\r");
        QByteArray answer;
        ASSERT_TRUE(WaitFor(
            [&] {
                left.waitForReadyRead(10);
                // The prompt may arrive in pieces, so the answer is collected over the rounds and
                // searched as a whole.
                answer += left.readAll();
                return answer.contains("> ");
            },
            5s));
    }
    EXPECT_TRUE(ConnectTo(Link()));
    // An empty list shows that the pending message was dropped: had it been ended as a message,
    // the connection's own commands would have gone out as its text.
    EXPECT_TRUE(modem->sentPdus().empty());
}

TEST_F(ConnectionTest, DeviceWithoutPduModeNeverConnects) {
    modemsim::ModemConfig config;
    // PDU mode is a condition for connecting, unlike caller identification in the next test:
    // lacking it ends the attempt and leaves NeverConnected set.
    config.probe(Feature::Cmgf).supported = false;
    StartModem(config);
    EXPECT_FALSE(ConnectTo(Link()));
    EXPECT_TRUE(Shown("myERR * AT+CMGF -----> NOT AVAILABLE!"));
    EXPECT_TRUE(gsm->NeverConnected());
}

TEST_F(ConnectionTest, DeviceWithoutCallerIdStillConnects) {
    modemsim::ModemConfig config;
    config.probe(Feature::Clip).supported = false;
    StartModem(config);
    ASSERT_TRUE(ConnectTo(Link()));
    EXPECT_TRUE(Shown("AT+CLIP -----> NOT AVAILABLE!"));
    EXPECT_FALSE(gsm->Capabilities().CapCLIP.Usable);
    // A feature found unusable must also be left out of the set-up, not sent and refused.
    EXPECT_EQ(modem->commandCount("AT+CLIP=1"), 0u);
}

TEST_F(ConnectionTest, ClosingResetsTheDevice) {
    StartModem();
    ASSERT_TRUE(ConnectTo(Link()));
    // The set-up sends AT&F too, so the count before closing is the base and exactly one more is
    // expected.
    const std::size_t before = modem->commandCount("AT&F");
    gsm->SetConnected(false);
    ASSERT_TRUE(WaitFor([this] { return disconnected == 1; }, 5s))
        << gsm->Connected() << modem->transcript();
    EXPECT_EQ(modem->commandCount("AT&F"), before + 1);
    EXPECT_TRUE(Shown("Modem OFF with soft RESET: [AT&F] "));
}

// A limit of 0 lets the component come back after a loss; with 1 the first connection has used it
// up and it stays off.
struct ReconnectCase {
    int autoConnectCNT;
    bool reconnects;
};

class ReconnectTest : public EngineTest, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectTest, UnpluggedDeviceComesBackWhenAllowed) {
    StartModem();
    gsm->SetAutoConnect(true);
    gsm->SetACTimerInterval(200);
    gsm->SetAutoConnectCNT(GetParam().autoConnectCNT);
    // An idle line does not reveal that the device has gone, so frequent polls are needed to get
    // the disconnect within the 10 s below.
    gsm->SetCheckInterval(1);
    ASSERT_TRUE(ConnectTo(Link()));
    modem->unplug();
    // The next poll finds the device gone.
    ASSERT_TRUE(WaitFor([this] { return disconnected >= 1; }, 10s));
    modem->replug();
    if (GetParam().reconnects) {
        // The counter also holds the first connection, so 2 means exactly one reconnection.
        EXPECT_TRUE(WaitFor([this] { return connected == 2; }, 20s));
        EXPECT_TRUE(gsm->Connected());
    } else {
        // The condition is never true, so this is a delay that keeps serving events and gives a
        // forbidden reconnection time to happen.
        WaitFor([] { return false; }, 2s);
        EXPECT_EQ(connected, 1);
        EXPECT_FALSE(gsm->Connected());
    }
}

INSTANTIATE_TEST_SUITE_P(AutoConnectCNT, ReconnectTest,
                         ::testing::Values(ReconnectCase{0, true}, ReconnectCase{1, false}));

// Automatic reconnection applies only after a connection has once succeeded. The device is started
// after the failure, so a retry would find it and raise the count of connecting events above 1.
TEST_F(ConnectionTest, FirstSetUpThatFailsIsNotRetried) {
    gsm->SetAutoConnect(true);
    gsm->SetACTimerInterval(100);
    EXPECT_FALSE(ConnectTo(Link("absent"), 5s));
    StartModem(); // the device appears later, but nobody tries again
    WaitFor([] { return false; }, 1s);
    EXPECT_EQ(connecting, 1);
}

TEST_F(ConnectionTest, ModemLogGetsEveryReportButOK) {
    const std::string logPath = dir.filePath("modem.log").toStdString();
    gsm->SetMakeLog(true);
    gsm->SetLogFileName(logPath);
    EXPECT_FALSE(ConnectTo(Link("absent"), 5s));
    // Binary mode keeps the line ends as written, which the check for "\r\n" depends on.
    std::ifstream in(logPath, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    EXPECT_NE(text.find(" > SerialConnect error ["), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(text.find(" > OK"), std::string::npos);
}

// The log cannot be opened because its folder does not exist; the report must still reach the
// OnQuietError handler, which fills the list searched here.
TEST_F(ConnectionTest, UnwritableLogLosesNoReport) {
    gsm->SetMakeLog(true);
    gsm->SetLogFileName(dir.filePath("no-such-folder/modem.log").toStdString());
    EXPECT_FALSE(ConnectTo(Link("absent"), 5s));
    EXPECT_TRUE(Reported("SerialConnect error ["));
}

TEST_F(ConnectionTest, GarbageAndAnEndlessLineCostAtMostTheConnection) {
    StartModem();
    gsm->SetAutoConnect(true);
    gsm->SetACTimerInterval(200);
    ASSERT_TRUE(ConnectTo(Link()));
    // The length is given because the text begins with a zero byte, at which a plain C string
    // would end: 3 raw bytes, 7 letters and the line end make 12.
    modem->writeRaw(std::string("\x00\x01\xFFgarbage\r\n", 12));
    modem->writeRaw(std::string(1024 * 1024, 'x'));
    // The main thread stays responsive and the device is usable again.
    gsm->SetCheckInterval(1);
    // Counted after the garbage was written, so one more poll proves that the worker is still
    // sending. The long waits leave room for a reconnection.
    const std::size_t polls = modem->commandCount("AT+CSQ");
    EXPECT_TRUE(WaitForCommand("AT+CSQ", 30s, polls + 1));
    EXPECT_TRUE(WaitFor([this] { return gsm->Connected(); }, 30s));
}

// The exchange's own ends: error results end it at once, and a device that
// keeps talking without a final result cannot hold the worker for ever.
TEST_F(ConnectionTest, ExchangeEndsAtErrorResultsAndAtItsLimit) {
    modemsim::ModemConfig config;
    // Rings every 300 ms are shorter than the 1000 ms silence timeout used below, so the timeout
    // starts again with each ring and does not run out. Only the limit on the whole exchange can
    // end it.
    config.ringInterval = std::chrono::milliseconds(300);
    StartModem(config);
    SerialPort port;
    ASSERT_TRUE(port.OpenPort(Link()));
    ASSERT_TRUE(port.SetLineParams(115200));
    // The simulator's blocking wait is fine here: the exchange runs on this thread and there is no
    // worker that needs its events served.
    ASSERT_TRUE(modem->waitForTerminal(true, 5s));
    Failure cms;
    cms.kind = Failure::Kind::CmsError;
    cms.code = 500;
    modem->failCommand("AT+CPMS", cms);
    std::string reply = port.AtExchange("AT+CPMS=\"SM\"");
    EXPECT_NE(reply.find("+CMS ERROR: 500"), std::string::npos) << reply;
    EXPECT_FALSE(port.AtSucceeded);
    // A refusal is still an answer from the device: AtSucceeded turns false, but the port itself
    // reports no error.
    EXPECT_EQ(port.ErrorCode, 0);

    Failure silence;
    silence.kind = Failure::Kind::Silence;
    modem->failCommand("AT+CSQ", silence);
    ASSERT_TRUE(modem->incomingCall("+48601234567"));
    port.AtTimeout = 1000;
    port.ExchangeLimit = 2000;
    QElapsedTimer clock;
    clock.start();
    reply = port.AtExchange("AT+CSQ");
    EXPECT_EQ(port.ErrorCode, SerialPort::kErrTimeout);
    // The limit is 2 s; the wide bound allows for a slow machine and still tells a bounded
    // exchange from an endless one.
    EXPECT_LT(clock.elapsed(), 10000) << "the rings kept the exchange going";
    // What was read before the limit is returned, so the rings are not lost with the failed
    // command.
    EXPECT_NE(reply.find("RING"), std::string::npos);
}

// A refused or unanswered command is logged as such, the connection stays
// (the operator's commands are tolerant), and its text is read for nothing:
// the failure of "AT+CSQ" is no signal reading.
TEST_F(ConnectionTest, FailedCommandIsLoggedAndReadForNothing) {
    StartModem();
    // Periodic polls would send AT+CSQ as well and could meet the failure meant for the test's own
    // command.
    gsm->SetCheckPwrSig(false);
    std::vector<int> readings;
    gsm->OnCheckSignalPower = [&](TOxGSM*, int signal, bool, int, const std::string&) {
        readings.push_back(signal);
    };
    ASSERT_TRUE(ConnectTo(Link()));
    // The set-up's own polls (critical ones) go first.
    ASSERT_TRUE(WaitForCommand("AT+CSQ", 5s)) << modem->transcript();
    ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));
    const std::string failure = "myERR; *** ERROR *** / not AT result  ----> [ AT+CSQ]";
    for (const Failure::Kind kind :
         {Failure::Kind::Error, Failure::Kind::CmeError, Failure::Kind::Silence}) {
        Failure refusal;
        // The same code is set for the three kinds, though a plain ERROR and silence have no
        // number to show. The expected report is the same text for each.
        refusal.kind = kind;
        refusal.code = 30;
        modem->failCommand("AT+CSQ", refusal);
        // Cleared before the command is sent; otherwise the report of the previous kind would
        // satisfy the wait at once and hide a missing one.
        readings.clear();
        reports.clear();
        shown.clear();
        gsm->SetATCommand("AT+CSQ");
        ASSERT_TRUE(
            WaitFor([&] { return Reported("SendSerialAT error [" + Link() + "] : "); }, 10s))
            << static_cast<int>(kind) << modem->transcript();
        EXPECT_TRUE(Reported("SendSerialAT error [" + Link() + "] : " + failure));
        ASSERT_TRUE(WaitFor([&] { return Shown("> " + failure); }, 5s)) << static_cast<int>(kind);
        // The text after << is evaluated only when the check fails, and then there is a reading
        // for front() to return.
        EXPECT_TRUE(readings.empty()) << static_cast<int>(kind) << " gave " << readings.front();
        EXPECT_TRUE(gsm->Connected());
    }
    // Answered, the same command is a reading again.
    gsm->SetATCommand("AT+CSQ");
    ASSERT_TRUE(WaitFor([&] { return !readings.empty(); }, 5s)) << modem->transcript();
    gsm->OnCheckSignalPower = nullptr;
}

TEST_F(ConnectionTest, RingIsReportedAndHungUp) {
    StartModem();
    gsm->SetHangUpVoiceConnection(true);
    ASSERT_TRUE(ConnectTo(Link()));
    modem->incomingCall("601234567");
    ASSERT_TRUE(WaitFor([this] { return !rings.empty(); }, 10s));
    // The caller's number arrives without a prefix and is reported in the international form.
    EXPECT_EQ(rings.front(), "+48601234567");
    EXPECT_TRUE(WaitForCommand("AT+CHUP", 5s));
    // This is a copy taken after AT+CHUP was seen, so the iterators below stay valid while the
    // modem goes on receiving.
    const auto commands = modem->receivedCommands();
    const auto ath = std::find(commands.begin(), commands.end(), "ATH");
    ASSERT_NE(ath, commands.end());
    // Makes sure that a command follows ATH before ath + 1 is read.
    ASSERT_LT(std::distance(commands.begin(), ath) + 1, static_cast<long>(commands.size()));
    EXPECT_EQ(*(ath + 1), "AT+CHUP");
}

TEST_F(ConnectionTest, WorkerStuckInADeviceCallIsAbandonedNotKilled) {
    StartModem();
    gsm->SetCheckPwrSig(false);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));
    Failure silence;
    silence.kind = Failure::Kind::Silence;
    modem->failCommand("AT+CMGL", silence); // a listing waits 35 s for silence to end
    gsm->SetATCommand("AT+CMGL=4");
    // The worker must already be inside the exchange when it is told to stop; before that it could
    // end normally and the timeout would not be tested.
    ASSERT_TRUE(WaitForCommand("AT+CMGL=4", 5s));
    int deactivated = 0;
    gsm->OnGSMDeActivate = [&](TOxGSM*) { ++deactivated; };
    // Limits how long SetActive(false) waits for the worker. It has to give up well before the
    // listing's 35 s are over, or the worker would end by itself.
    gsm->SetStopWaitRounds(30);
    gsm->SetActive(false);
    EXPECT_FALSE(gsm->Active());
    // The host gets its one deactivation event even though the worker has not ended.
    EXPECT_EQ(deactivated, 1);
    EXPECT_TRUE(Reported("GSMThread STOP TIMEOUT [" + Link() + "]"));
    // The device goes away, so the abandoned worker's call returns and it ends.
    modem->unplug();
    // The component can be switched on again at once.
    gsm->SetActive(true);
    EXPECT_TRUE(gsm->Active());
}

// A 1 MB line without an end costs the connection at most: after it the
// device answers a ring, brings an SMS and sends one as before, wherever the
// line came.
enum class HugeLineAt { BetweenAnswers, InsideAReply, DuringAPart };

class HugeLineTest : public EngineTest, public ::testing::WithParamInterface<HugeLineAt> {
protected:
    // The transcript holds the megabyte: its end is what tells.
    static std::string Tail(const std::string& text) {
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }

    // The marker is set before sending, since it is what ties a later OnAfterSend event to this
    // message. Number and text are set anew each time.
    int Send(const std::string& marker) {
        gsm->SetSMSMessageMarker(marker);
        gsm->SetSMSNumber("601234567");
        gsm->SetSMSText("sent around a huge line");
        return gsm->SendSMS();
    }
};

TEST_P(HugeLineTest, DeviceWorksAgainAfterAMegabyteLine) {
    modemsim::ModemConfig config;
    config.sendDelay = std::chrono::milliseconds(50);
    StartModem(config);
    std::vector<std::string> texts;
    // A later event for the same marker overwrites the earlier one, so the checks at the end see
    // the final result.
    std::map<std::string, int> sendStatus; // the last status of each marker
    gsm->OnNewSMS = [&texts](TOxGSM*, const std::string&, const std::string& text,
                             const std::string&, const std::string&, bool, TUDHinfo&,
                             const std::string&, bool) { texts.push_back(text); };
    gsm->OnAfterSend = [&sendStatus](TOxGSM*, std::string& marker, const std::string&, int& status,
                                     const std::string&, int, int, int,
                                     bool) { sendStatus[marker] = status; };
    gsm->SetAppDir(dir.path().toStdString());
    gsm->SetHangUpVoiceConnection(true);
    gsm->SetDisableAutoRxSMS(false);
    // The line may cost the connection, so reconnection is on, and the frequent polls show when
    // the device is usable again.
    gsm->SetAutoConnect(true);
    gsm->SetACTimerInterval(200);
    gsm->SetCheckInterval(1);
    ASSERT_TRUE(ConnectTo(Link()));
    // The set-up's own commands must be finished, so that the line meets the exchange chosen by
    // the parameter.
    ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));

    const std::size_t polls = modem->commandCount("AT+CSQ");
    switch (GetParam()) {
    case HugeLineAt::BetweenAnswers:
        break;
    case HugeLineAt::InsideAReply:
        // The poll's answer waits; the line comes after its echo.
        modem->failCommand("AT+CSQ", {Failure::Kind::Slow, 0, 1500ms, 1});
        // Counting from the base taken above makes sure that the slowed poll is on the wire, not
        // one sent earlier.
        ASSERT_TRUE(WaitForCommand("AT+CSQ", 10s, polls + 1));
        break;
    case HugeLineAt::DuringAPart:
        // The network's answer to the part waits; the line comes first.
        modem->failCommand("AT+CMGS", {Failure::Kind::Slow, 0, 1500ms, 1});
        ASSERT_EQ(Send("before"), 1);
        // The device already holds the part but has not confirmed it, so the line lands between
        // the two.
        ASSERT_TRUE(WaitFor([this] { return !modem->sentPdus().empty(); }, 10s));
        break;
    }
    // 1 << 20 is 1,048,576 characters without a line end, so a reader that waits for a whole line
    // gets none.
    modem->writeRaw(std::string(1 << 20, 'x'));
    // Set up again (or never lost): polls go on.
    ASSERT_TRUE(WaitForCommand("AT+CSQ", 60s, modem->commandCount("AT+CSQ") + 2))
        << Tail(modem->transcript());
    ASSERT_TRUE(WaitFor([this] { return gsm->Connected(); }, 30s));

    modem->incomingCall("601234567");
    ASSERT_TRUE(WaitFor([this] { return !rings.empty(); }, 20s)) << Tail(modem->transcript());
    EXPECT_TRUE(WaitForCommand("AT+CHUP", 10s)) << Tail(modem->transcript());

    // A short text without a header makes a single-part message, so one event with the complete
    // text is expected.
    modem->injectSms(BuildDeliverPdu(Sms(u"after the huge line")));
    ASSERT_TRUE(WaitFor([&texts] { return !texts.empty(); }, 20s)) << Tail(modem->transcript());
    EXPECT_EQ(texts.front(), "after the huge line");

    ASSERT_EQ(Send("after"), 1);
    ASSERT_TRUE(WaitFor([&sendStatus] { return sendStatus.contains("after"); }, 30s))
        << Tail(modem->transcript());
    EXPECT_EQ(sendStatus["after"], 1);
    if (GetParam() == HugeLineAt::DuringAPart) {
        // The part that was on the air is reported; sent once.
        EXPECT_EQ(sendStatus["before"], 1);
        // One PDU for each of the two messages; a third would mean that the interrupted part was
        // sent again.
        EXPECT_EQ(modem->sentPdus().size(), 2u);
    }
}

std::string HugeLineName(const ::testing::TestParamInfo<HugeLineAt>& info) {
    // Indexed by the enumerator's value, so the names must keep the order of HugeLineAt, and a new
    // enumerator needs its name here or the index runs past the end.
    static const char* const kNames[] = {"BetweenAnswers", "InsideAReply", "DuringAPart"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Where, HugeLineTest,
                         ::testing::Values(HugeLineAt::BetweenAnswers, HugeLineAt::InsideAReply,
                                           HugeLineAt::DuringAPart),
                         HugeLineName);
