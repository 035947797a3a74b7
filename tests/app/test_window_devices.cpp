/*
 * Drives the real main window against simulated modems and a local HTTP server, then checks what
 * the operator sees, what the log says and what leaves through a modem or as a web request. A test
 * writes its settings, opens the window, connects simulated devices through the fixture and then
 * injects an event: a ring, an SMS, a posted list, a click or an unplugging. Results arrive
 * asynchronously, so a test polls with WaitUntil before it asserts. Where nothing may happen, it
 * waits a fixed time on a condition that is never true and then checks that the counts have not
 * moved.
 */
#include "window_fixture.h"

#include "deliver_pdu.h"
#include "loopback_http_server.h"
#include "url_encoding.h"
#include "window_messages.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

// The window with simulated devices: rings, received SMS, the list and the
// manual SMS, the port search, the watchdog and the end of the session.
namespace celloblip::test {
namespace {

using Reply = LoopbackHttpServer::Reply;

// The TP-DCS of an SMS-SUBMIT in modem form (service-centre field first).
int SubmitCoding(const std::string& pdu) {
    // The first octet gives the length of the service-centre field in octets, two hex characters
    // each. A PDU starting "07" puts the first octet of the SMS-SUBMIT at 2 + 7 * 2 = 16; one
    // starting "00" puts it at 2.
    std::size_t at = 2 + std::stoul(pdu.substr(0, 2), nullptr, 16) * 2; // SCA
    const unsigned firstOctet = std::stoul(pdu.substr(at, 2), nullptr, 16);
    at += 4; // first octet, TP-MR
    const std::size_t digits = std::stoul(pdu.substr(at, 2), nullptr, 16);
    // The length counts digits, not octets, and an odd number is padded to a full octet. The 11
    // digits of 48600100200 take (11 + 1) / 2 * 2 = 12 characters, so with the length and type
    // octets the position moves by 16.
    at += 4 + (digits + 1) / 2 * 2; // length, type, digits
    (void)firstOctet;
    // The position is now at TP-PID; skipping its two characters reaches the coding octet.
    return static_cast<int>(std::stoul(pdu.substr(at + 2, 2), nullptr, 16)); // after TP-PID
}

// --- Rings ---

struct RingCase {
    const char* name;
    bool scriptSet;
    std::string reported; // as the device's +CLIP gives it
    // Empty in the row without a script, because that branch compares with a literal and returns
    // before this field is read.
    std::string caller;   // as logged and reported
};

class WindowRing : public WindowTest, public ::testing::WithParamInterface<RingCase> {};

// Follows one ring to its hang-up and then to its outcome: a log line in both cases, and a web
// request only when a script URL is set.
TEST_P(WindowRing, IsLoggedAlwaysAndReportedWhenTheScriptIsSet) {
    const RingCase& row = GetParam();
    LoopbackHttpServer server(Reply::Text("OK"));
    WriteSetting("server_ip", row.scriptSet ? server.Url("/blip.php") : "127.0.0.1");
    WriteSetting("cello1_tel", "600 100 200");
    MainWindow& form = Open();
    auto& modem = ConnectDevice(1);
    ASSERT_TRUE(modem.incomingCall(row.reported));
    ASSERT_TRUE(WaitUntil([&] { return modem.commandCount("ATH") > 0; }, 15000));
    if (!row.scriptSet) {
        // The condition is never true, so this uses up the 300 ms and gives an unwanted request
        // time to reach the server before the check for none.
        WaitUntil([] { return false; }, 300);
        EXPECT_NE(Log().find("  Dzwoni: 601234567 ---> pod nr: 600 100 200"), std::string::npos)
            << Log();
        EXPECT_TRUE(server.Requests().empty());
        return;
    }
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }, 10000));
    // The caller goes through the same encoding as the program's parameter, so the plus of a
    // foreign number has to arrive escaped; the spaces of the device's own number arrive as %20.
    EXPECT_EQ(server.Requests()[0].target,
              "/blip.php?par1=" + EncodeUrlValue(row.caller) + "&par2=600%20100%20200");
    const std::string log = Log();
    EXPECT_NE(log.find("  Dzwoni: " + row.caller + " ---> pod nr: 600 100 200"), std::string::npos)
        << log;
    // Without a line break the log holds a single entry, the call itself, even though the script
    // has answered by now.
    EXPECT_EQ(log.find('\n'), std::string::npos) << "the blip result is not logged: " << log;
    (void)form;
}

// The rows pin down how a caller is normalised: +48 is dropped from a Polish number, nine digits
// stay as they are, another country's prefix is kept, and an empty number becomes "unknown".
INSTANTIATE_TEST_SUITE_P(Callers, WindowRing,
                         ::testing::Values(RingCase{"National", true, "+48601234567", "601234567"},
                                           RingCase{"NineDigits", true, "601234567", "601234567"},
                                           RingCase{"Foreign", true, "+4915112345678",
                                                    "+4915112345678"},
                                           RingCase{"Withheld", true, "", "unknown"},
                                           RingCase{"ScriptNotSet", false, "+48601234567", ""}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(WindowTest, ACallThatRingsOnIsOneCall) {
    LoopbackHttpServer server(Reply::Text("OK"));
    WriteSetting("server_ip", server.Url("/blip.php"));
    Open();
    auto& modem = ConnectDevice(1);
    // A device that ignores the hang-up: the call rings on, each ring with
    // its caller's number; every ring is still hung up.
    for (std::size_t ring = 1; ring <= 3; ++ring) {
        // Written as raw modem output rather than through incomingCall, so the test decides when
        // each ring comes. The next one is sent only after the hang-up count has caught up with
        // this one.
        modem.writeRaw("\r\nRING\r\n\r\n+CLIP: \"+48601234567\",145,,,,0\r\n");
        ASSERT_TRUE(WaitUntil([&] { return modem.commandCount("ATH") >= ring; }, 15000))
            << modem.transcript();
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 1; }, 5000));
    const std::string log = Log();
    // The first and the last occurrence are at the same place, so the three rings left no second
    // call line.
    EXPECT_EQ(log.find("Dzwoni:"), log.rfind("Dzwoni:")) << log;
    EXPECT_EQ(server.Requests().size(), 1u);
}

// --- Received SMS ---

TEST_F(WindowTest, ReceivedSmsIsForwardedEncodedWithPolishLettersAndLineBreaks) {
    LoopbackHttpServer server(Reply::Text("OK"));
    WriteSetting("cello2php", server.Url("/fwd.php"));
    MainWindow& form = Open();
    auto& modem = ConnectDevice(2);
    testing::DeliverFields sms;
    sms.sender = "+48601234567";
    sms.text = u"Zażółć; gęślą\njaźń";
    // The text has Polish letters that the GSM 7-bit alphabet lacks, so the simulated message has
    // to be coded as UCS-2.
    sms.coding = smsCodingUCS2;
    modem.injectSms(testing::BuildDeliverPdu(sms));
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }, 15000)) << Log() << "\n"
                                                                              << modem.transcript();
    // The request is checked in three pieces: a fixed head, a fixed tail and the time stamp
    // between them. The escapes in the tail are Windows-1250 bytes, for example %BF for ż and %9C
    // for ś, not UTF-8 sequences.
    const std::string target = server.Requests()[0].target;
    const std::string head = "/fwd.php?cello=2&nrtel=%2B48601234567&smstime=";
    // The device's line break reaches the script as CR LF.
    const std::string tail = "&txt=Za%BF%F3%B3%E6%3B%20g%EA%9Cl%B9%0D%0Aja%9F%F1";
    ASSERT_EQ(target.substr(0, head.size()), head) << target;
    // Keeps the unsigned subtractions below from wrapping round when the target is too short.
    ASSERT_GE(target.size(), head.size() + tail.size());
    EXPECT_EQ(target.substr(target.size() - tail.size()), tail) << target;
    // What is left after cutting off the head and the tail is the encoded time stamp; it must
    // decode, and only its year is compared.
    const auto stamp =
        DecodeUrlValue(target.substr(head.size(), target.size() - head.size() - tail.size()));
    ASSERT_TRUE(stamp.has_value());
    EXPECT_NE(stamp->find("2024"), std::string::npos) << *stamp;
    // The forwarder's outcome is the log line.
    ASSERT_TRUE(
        WaitUntil([&] { return Log().find("/fwd.php?cello=2") != std::string::npos; }, 5000));
    // The forward has left the waiting queue once its result is logged.
    EXPECT_EQ(form.gateway().WaitingForwards(), 0);
}

// A gateway set up before its forwarding script: what arrives meanwhile is
// shown and kept, and goes once the URL is saved.
TEST_F(WindowTest, SmsReceivedBeforeTheForwardingUrlIsSetGoesOnceItIs) {
    LoopbackHttpServer server(Reply::Text("OK"));
    MainWindow& form = Open();
    auto& modem = ConnectDevice(2);
    testing::DeliverFields sms;
    sms.sender = "+48601234567";
    sms.text = u"Czekam na adres";
    modem.injectSms(testing::BuildDeliverPdu(sms));
    // With no URL saved the SMS is counted as waiting, and no request can go out yet.
    ASSERT_TRUE(WaitUntil([&] { return form.gateway().WaitingForwards() == 1; }, 15000))
        << Log() << "\n"
        << modem.transcript();
    EXPECT_EQ(Child<QLabel>("lblWaitingForwards")->text(), QStringLiteral("czeka na wysłanie: 1"));
    EXPECT_NE(Log().find("  SMS od: +48601234567 ---> Czekam na adres (Cello2)"), std::string::npos)
        << Log();
    // On disk now, so the device's copy goes.
    ASSERT_TRUE(
        WaitUntil([&] { return modem.storedMessages(modemsim::Memory::SM).empty(); }, 5000));
    // Index 1 is the second AT+CNMI parameter, which selects how the device hands over a new SMS.
    EXPECT_EQ(modem.cnmi()[1], 1); // stored and announced

    // Typing the URL is not enough; the click that follows saves it and releases the waiting SMS.
    Child<QLineEdit>("edCello2Php")->setText(QString::fromStdString(server.Url("/fwd.php")));
    Click("BitBtn4");
    ASSERT_TRUE(WaitUntil([&] { return form.gateway().WaitingForwards() == 0; }, 10000));
    // A second save with nothing waiting must not send the SMS again. The half second gives a
    // duplicate time to show up before the requests are counted.
    Click("BitBtn4");
    WaitUntil([] { return false; }, 500);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].target.find("/fwd.php?cello=2&nrtel=%2B48601234567"),
              std::string::npos);
}

// --- The list and the manual SMS through real devices ---

struct ListCase {
    const char* name;
    // Fields separated by semicolons: id, device, flash flag, Polish letters flag, number, text.
    // "9;3;1;0;600100200;A;B;C" is id 9 for device 3 as flash, and its text has semicolons of its
    // own.
    std::string line;              // UTF-8
    int sentBy;                    // simulated device (2 or 3) that sends it, 0 for none
    // Compared only when a device is expected to send; with sentBy 0 the value is not looked at.
    int coding;                    // its TP-DCS
    // Null means that the list line must be the only one in the log.
    const char* refusal = nullptr; // UTF-8: the call log's line after the list line
};

class WindowList : public WindowTest, public ::testing::WithParamInterface<ListCase> {};

// Devices 2 and 3 are connected, device 1 is not.
TEST_P(WindowList, LinesGoToTheirDevice) {
    const ListCase& row = GetParam();
    MainWindow& form = Open();
    auto& second = ConnectDevice(2);
    auto& third = ConnectDevice(3);
    PostWindowMessage(&form.gateway(), WM_SMS_LIST, Cp(row.line));
    // Delivers the posted message before returning, so the log can be read on the next line
    // without waiting.
    QCoreApplication::sendPostedEvents(&form.gateway());
    const std::string log = Log();
    // If the log has no line break, find returns npos and substr takes the whole text, so this
    // works for one line and for several.
    EXPECT_EQ(log.substr(0, log.find('\n')), "SMS(1) >>> " + row.line);
    // Ties the two together: a second line must be there exactly when the row names a refusal.
    EXPECT_EQ(log.find('\n') == std::string::npos, row.refusal == nullptr) << log;
    if (row.refusal) {
        EXPECT_NE(log.find(row.refusal), std::string::npos) << log;
    }
    if (row.sentBy == 0) {
        WaitUntil([] { return false; }, 500);
        EXPECT_TRUE(second.sentPdus().empty());
        EXPECT_TRUE(third.sentPdus().empty());
        return;
    }
    auto& sender = row.sentBy == 2 ? second : third;
    // The device not chosen is checked as well, so an SMS sent through both would fail the test.
    auto& other = row.sentBy == 2 ? third : second;
    ASSERT_TRUE(WaitUntil([&] { return !sender.sentPdus().empty(); }, 15000));
    EXPECT_EQ(SubmitCoding(sender.sentPdus()[0].pdu), row.coding);
    EXPECT_TRUE(other.sentPdus().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, WindowList,
                         ::testing::Values(
                             // Device 0: the first connected one; Polish letters kept: UCS-2.
                             ListCase{"FirstConnectedWithPolishLetters", "7;0;0;1;600100200;Zażółć",
                                      2, 0x08},
                             // Polish letters folded: plain 7-bit.
                             ListCase{"LettersFolded", "8;3;0;0;600100200;Zażółć", 3, 0x00},
                             // Flash: message class 0.
                             ListCase{"Flash", "9;3;1;0;600100200;A;B;C", 3, 0x10},
                             // Device 1 is not active: nothing goes out, and
                             // the call log says so (its id is kept).
                             ListCase{"InactiveDevice", "10;1;0;0;600100200;Hi", 0, 0,
                                      "SMS niewysłany: 600100200 ---> modem wyłączony"}),
                         [](const auto& test) { return std::string(test.param.name); });

// Takes a manual SMS from the typed fields through the queue to both of its parts, then repeats
// the click without a number to see that nothing is queued.
TEST_F(WindowTest, ManualSmsGoesThroughTheChosenDeviceAndClearsTheFieldsOnceQueued) {
    MainWindow& form = Open();
    auto& modem = ConnectDevice(1);
    Child<QLineEdit>("edTel")->setText(QStringLiteral("600100200"));
    // The text has 9 + 80 = 89 characters, but 87 are counted below: the two leading spaces are
    // dropped, while the two after the word are inside the text and stay.
    Child<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("  Cześć  ") +
                                                 QString(80, QLatin1Char('x')));
    Child<QCheckBox>("cbxPLchar")->setChecked(true);
    // What it will take, as the operator types it.
    EXPECT_EQ(Child<QLabel>("lblSmsCount")->text(),
              QStringLiteral("87 znaków, 2 części SMS (UCS-2)"));
    Click("BitBtn1");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form.statusBar()->currentMessage(), QStringLiteral("SMS w kolejce (2 części)"));
    // The fields are empty right after the click, before a part has been seen to leave: being
    // accepted into the queue is what clears them.
    EXPECT_EQ(Child<QLineEdit>("edTel")->text(), QString());
    EXPECT_EQ(Child<QPlainTextEdit>("Memo1")->toPlainText(), QString());
    ASSERT_TRUE(WaitUntil([&] { return !modem.sentPdus().empty(); }, 15000));
    EXPECT_EQ(SubmitCoding(modem.sentPdus()[0].pdu), 0x08);
    ASSERT_TRUE(WaitUntil([&] { return modem.sentPdus().size() == 2; }, 15000));
    // The call log says what was done and how it ended.
    EXPECT_NE(Log().find("SMS ręczny: 600100200 ---> w kolejce (części: 2, Cello1)"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(WaitUntil(
        [&] {
            // The number typed as 600100200 is logged with +48 in front once it has been sent,
            // whereas the line about queuing shows it as typed.
            return Log().find("SMS wysłany: +48600100200 ---> część 2/2 (Cello1)") !=
                   std::string::npos;
        },
        5000))
        << Log();

    // No number: nothing is queued and the text typed stays to be completed.
    Child<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("Hi"));
    // The number field is still empty from the first SMS, so this click has a text but nobody to
    // send it to.
    Click("BitBtn1");
    EXPECT_EQ(Child<QPlainTextEdit>("Memo1")->toPlainText(), QStringLiteral("Hi"));
    EXPECT_TRUE(
        form.statusBar()->currentMessage().startsWith(QStringLiteral("SMS nie został przyjęty")));
    WaitUntil([] { return false; }, 500);
    // Still the two parts of the first SMS.
    EXPECT_EQ(modem.sentPdus().size(), 2u);
    EXPECT_NE(Log().find("SMS ręczny: (brak numeru) ---> nie przyjęty (Cello1)"), std::string::npos)
        << Log();
}

// The test blip call says in the call log that it rings and when it ended,
// or why it was not made.
TEST_F(WindowTest, TestBlipCallIsToldInTheCallLog) {
    MainWindow& form = Open();
    auto* tabs = Child<QTabWidget>("pgc1");
    tabs->setCurrentIndex(1);
    // Looks the controls up through CurrentFrame at each call, so the tab with the call controls
    // has to be selected before it is used.
    const auto call = [&](const char* number) {
        form.CurrentFrame()
            ->findChild<QLineEdit*>(QStringLiteral("edStrzalkaTel"))
            ->setText(QString::fromLatin1(number));
        form.CurrentFrame()->findChild<QAbstractButton*>(QStringLiteral("BitBtn3"))->click();
    };
    // No device is connected yet, so the attempt must end at once with the reason in the log.
    call("601234567");
    EXPECT_NE(Log().find("Strzałka: 601234567 ---> nie wykonana, modem nie połączony (Cello1)"),
              std::string::npos)
        << Log();
    tabs->setCurrentIndex(0);
    auto& modem = ConnectDevice(1);
    // The call controls are found through the current tab, so it is selected again after the
    // device was connected.
    tabs->setCurrentIndex(1);
    call("601234567");
    EXPECT_NE(Log().find("Strzałka: 601234567 ---> dzwonię (Cello1)"), std::string::npos) << Log();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Log().find("Strzałka: 601234567 ---> zakończona (Cello1)") != std::string::npos;
        },
        20000))
        << Log() << "\n"
        << modem.transcript();
}

TEST_F(WindowTest, AbandonedPartLeavesALogLine) {
    MainWindow& form = Open();
    auto& modem = ConnectDevice(1);
    // The failure is permanent and has no delay, so a repeated attempt cannot succeed and the SMS
    // is bound to be given up.
    modem.failCommand("AT+CMGS", {modemsim::Failure::Kind::CmsError, 500,
                                  std::chrono::milliseconds(0), modemsim::Failure::kAlways});
    form.gateway().SendListedSMS(1, "600100200", "Hi", false, false);
    ASSERT_TRUE(WaitUntil([&] { return Log().find("SMS niewysłany") != std::string::npos; }, 60000))
        << Log();
    // A text that fits one SMS is still logged with a part number, 1/1.
    EXPECT_NE(Log().find("  SMS niewysłany: +48600100200 ---> część 1/1 (Cello1)"),
              std::string::npos)
        << Log();
}

TEST_F(WindowTest, ListedSmsForADeviceThatIsReconnectingWaitsForItWithoutABox) {
    MainWindow& form = Open();
    auto& modem = ConnectDevice(2);
    // Reconnecting keeps the device active while its link is down; the short interval lets it come
    // back soon after the replug.
    form.gateway().Device(2)->SetAutoConnect(true);
    form.gateway().Device(2)->SetACTimerInterval(200);
    modem.unplug();
    ASSERT_TRUE(WaitUntil([&] { return !form.gateway().Device(2)->Connected(); }, 15000));
    // Active but not connected is the state under test. It differs from a device that is switched
    // off, whose SMS is refused rather than kept.
    ASSERT_TRUE(form.gateway().Device(2)->Active());
    form.gateway().SendListedSMS(2, "600100200", "Hi", false, false);
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(Log().find("  SMS czeka: 600100200 ---> brak połączenia z modemem GSM, zostanie "
                         "wysłany po połączeniu (Cello2)"),
              std::string::npos)
        << Log();
    // Nothing is submitted again here: the SMS that arrives afterwards is the one kept while the
    // link was down.
    modem.replug();
    ASSERT_TRUE(WaitUntil([&] { return modem.sentPdus().size() == 1; }, 30000)) << Log();
}

// The list runs unattended: a refused number leaves a call-log line, never a
// box, and the SMS after it in the same answer still goes out.
TEST_F(WindowTest, RefusedListedNumberIsLoggedWithoutABoxAndTheNextSmsGoesOut) {
    MainWindow& form = Open();
    auto& modem = ConnectDevice(1);
    // Both entries come in one answer, separated by CR LF. The letter in "60x1" makes the first
    // number invalid, while the spaces, brackets and hyphen in the second are accepted.
    PostWindowMessage(&form.gateway(), WM_SMS_LIST,
                      "1;1;0;0;60x1;Zly\r\n2;1;0;0;+48 (601) 234-568;Dobry\r\n");
    QCoreApplication::sendPostedEvents(&form.gateway());
    ASSERT_TRUE(WaitUntil([&] { return !modem.sentPdus().empty(); }, 15000)) << Log();
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(Log().find("  SMS niewysłany: 60x1 ---> Error encoding PDU: Invalid character in "
                         "number (Cello1)"),
              std::string::npos)
        << Log();
    // Leaves time for a second PDU, so that the count of one really covers the refused entry too.
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(modem.sentPdus().size(), 1u);
}

// The ids handled before a restart are known after it: the same list sends
// nothing twice.
TEST_F(WindowTest, SeenIdsOutliveTheWindow) {
    // Both windows get the same options and so the same data folder, which is what carries the ids
    // over.
    const WindowOptions options = Options();
    Open(options);
    PostWindowMessage(&window->gateway(), WM_SMS_LIST, "41;-1;0;0;600100200;Hi");
    QCoreApplication::sendPostedEvents(&window->gateway());
    EXPECT_TRUE(window->gateway().SeenSmsIds().Contains("41"));
    // The first window is destroyed before the second opens on the same data, as in a restart.
    window.reset();

    MainWindow& form = Open(options);
    EXPECT_TRUE(form.gateway().SeenSmsIds().Contains("41"));
    PostWindowMessage(&form.gateway(), WM_SMS_LIST, "41;-1;0;0;600100200;Hi");
    QCoreApplication::sendPostedEvents(&form.gateway());
    // Compares the whole log: the repeated line is marked as an id error, and nothing from the
    // first window appears.
    EXPECT_EQ(Log(), "SMS(1) >>> *** ID ERROR ***41;-1;0;0;600100200;Hi");
    const QString file = options.dataFolder + QStringLiteral("/celloblip.db");
    // The database holds numbers and messages, so neither the group nor others may read it; one of
    // these bits being set fails the check.
    EXPECT_FALSE(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

// --- Gauges and tab images ---

TEST_F(WindowTest, GaugesFollowTheDeviceAndDropWhenItGoesAway) {
    MainWindow& form = Open();
    auto& modem = ConnectDevice(3);
    auto* signal = Child<QProgressBar>("gant3");
    auto* battery = Child<QProgressBar>("gbat3");
    // Both gauges must have risen first, otherwise the zeros expected after the unplugging would
    // prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return signal->value() > 0 && battery->value() > 0; }, 20000));
    EXPECT_EQ(battery->value(), 85);
    // The reading of device 3 must not show on the gauge of another device.
    EXPECT_EQ(Child<QProgressBar>("gant1")->value(), 0);
    modem.unplug();
    ASSERT_TRUE(WaitUntil([&] { return !form.gateway().Device(3)->Connected(); }, 20000));
    EXPECT_EQ(signal->value(), 0);
    EXPECT_EQ(battery->value(), 0);
}

// --- Port search ---

TEST_F(WindowTest, PortSearchShowsTheModelOfTheDeviceFound) {
    auto& modem = AddModem("found");
    // The absent port is listed first, so the search has to get past a failure to reach the
    // simulated device.
    WriteRegString("extra_ports", Path("absent") + ";" + modem.linkPath());
    MainWindow& form = Open();
    std::vector<std::string> shownPorts;
    // Connected before the click, so that the first port tried is recorded as well. The field
    // keeps only the latest text, and the list is what shows the order.
    QObject::connect(Child<QLineEdit>("edSPort"), &QLineEdit::textChanged,
                     [&](const QString& text) { shownPorts.push_back(text.toStdString()); });
    Click("BitBtn3");
    EXPECT_EQ(Child<QLabel>("Label14")->text(), QStringLiteral("poszukiwanie..."));
    EXPECT_FALSE(Child<QPushButton>("BitBtn3")->isEnabled()) << "one search at a time";
    ASSERT_TRUE(WaitUntil(
        [&] { return Child<QLabel>("Label14")->text() == QStringLiteral("CS-900"); }, 30000))
        << Child<QLabel>("Label14")->text().toStdString();
    EXPECT_FALSE(form.gateway().Device(4)->Active());
    EXPECT_EQ(Child<QLineEdit>("edSPort")->text().toStdString(), modem.linkPath());
    EXPECT_EQ(Child<QProgressBar>("pBar1")->value(), 0);
    EXPECT_EQ(shownPorts, (std::vector<std::string>{Path("absent"), modem.linkPath()}));
    EXPECT_TRUE(Child<QPushButton>("BitBtn3")->isEnabled());

    // The port found goes to the device the operator picks.
    ASSERT_TRUE(Child<QPushButton>("btnUsePort")->isEnabled());
    // The port is written to the chosen device only; the setting of device 1 keeps its value.
    Trigger("actUsePortCello2");
    EXPECT_EQ(ReadSetting("cello2_comport"), modem.linkPath());
    EXPECT_EQ(ReadSetting("cello1_comport"), "COM1");
}

TEST_F(WindowTest, PortSearchWithoutADeviceSaysSoAtTheEnd) {
    // The spaces around the semicolon check that the list of ports may be written loosely.
    WriteRegString("extra_ports", Path("absent1") + " ; " + Path("absent2"));
    Open();
    Click("BitBtn3");
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Child<QLabel>("Label14")->text() == QStringLiteral("Nie znaleziono modemu GSM");
        },
        30000));
    // The last port tried must not stay in the field, since it would look like a find; for the
    // same reason the button that assigns a port stays disabled.
    EXPECT_EQ(Child<QLineEdit>("edSPort")->text(), QString());
    EXPECT_EQ(Child<QProgressBar>("pBar1")->value(), 0);
    EXPECT_TRUE(Child<QPushButton>("BitBtn3")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>("btnUsePort")->isEnabled());
}

// --- Settings of the devices ---

TEST_F(WindowTest, ModemLogSettingTurnsTheDevicesLogOn) {
    WriteRegString("modem_log", Path("modem.log"));
    MainWindow& form = Open();
    // One setting serves the three devices, and they share a single log file.
    for (int device = 1; device <= 3; ++device) {
        EXPECT_TRUE(form.gateway().Device(device)->MakeLog());
        EXPECT_EQ(form.gateway().Device(device)->LogFileName(), Path("modem.log"));
    }
    // The port does not exist, so the log file has to appear from the attempt to start alone,
    // without a working device.
    WriteSetting("cello1_comport", Path("absent"));
    form.gateway().StartDevice(1);
    ASSERT_TRUE(
        WaitUntil([&] { return QFile::exists(QString::fromStdString(Path("modem.log"))); }, 10000));
}

TEST_F(WindowTest, StartWithWindowsStartsEveryDeviceAfterLaunch) {
    AddAutostartEntry(QStringLiteral("CelloBlip"), QStringLiteral("/bin/true"));
    auto& first = AddModem("first");
    auto& second = AddModem("second");
    WriteSetting("cello1_comport", first.linkPath());
    WriteSetting("cello2_comport", second.linkPath());
    // With no device behind this port, the third one can only become active, not connected; that
    // is enough to show that it was started too.
    WriteSetting("cello3_comport", Path("absent"));
    MainWindow& form = Open();
    EXPECT_TRUE(Child<QCheckBox>("cbxWinStart")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>("cbxCello2")->isChecked()) << "the module boxes do not matter";
    ASSERT_TRUE(WaitUntil(
        [&] {
            return form.gateway().Device(1)->Connected() && form.gateway().Device(2)->Connected();
        },
        30000));
    EXPECT_TRUE(form.gateway().Device(3)->Active());
    EXPECT_FALSE(form.gateway().Device(1)->DisableIncomingSMS());
}

// --- Ending ---

TEST_F(WindowTest, FourFailedSynchronisationsStopTheDevices) {
    MainWindow& form = Open();
    auto& modem = ConnectDevice(1);
    // Starts as true and is set only inside the hook, so the check also fails if no box is shown
    // at all.
    bool activeWhileBoxShown = true;
    SetMessageBoxHook([&](const std::string&, const std::string&) {
        activeWhileBoxShown = form.gateway().Device(1)->Active();
        return static_cast<int>(QMessageBox::Ok);
    });
    // Reports the failures directly, so the limit is reached without a time server or waiting.
    for (int i = 0; i < 4; ++i)
        form.gateway().TimeSync().OnSyncError(nullptr);
    EXPECT_FALSE(activeWhileBoxShown);
    // One AT&F is accounted for by connecting, so more than one means that another was sent on
    // stopping.
    EXPECT_GT(modem.commandCount("AT&F"), 1u) << "the device gets its reset command";
    ASSERT_TRUE(WaitUntil([&] { return form.Closed(); }, 3000));
}

TEST_F(WindowTest, EndOfTheSessionResetsAndClosesTheDevices) {
    MainWindow& form = Open();
    auto& modem = ConnectDevice(1);
    // Connecting may already have sent this command, so the count is taken first and exactly one
    // more is expected.
    const std::size_t resets = modem.commandCount("AT&F");
    form.EndSession();
    // Checked without waiting: the device must be reset and closed by the time EndSession returns.
    EXPECT_FALSE(form.gateway().Device(1)->Active());
    EXPECT_EQ(modem.commandCount("AT&F"), resets + 1);
    EXPECT_EQ(programEnds, 1);
}

} // namespace
} // namespace celloblip::test
