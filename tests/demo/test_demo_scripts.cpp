/*
 * Runs the demo's script server on the loopback interface and sends it requests through the
 * gateway's own code. The fixture starts a fresh server for each test and collects the line it
 * emits for a served request, so a test can compare both ends: what the gateway's side posts to a
 * MessageSink, and how the server describes what it was asked. SMS offered to the server are
 * followed through the list poll and into HandleSmsList, where a recording host takes the place of
 * the devices. The last test needs no server and checks the request description alone.
 */
#include "blip_report.h"
#include "message_sink.h"
#include "qt_datetime.h"
#include "script_server.h"
#include "sms_forward.h"
#include "sms_list_poll.h"
#include "sms_list_protocol.h"
#include "time_script.h"
#include "wait_until.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

// The demo's scripts server, asked by the gateway's own request code.
namespace celloblip::demo {
namespace {

using test::Cp;
using test::MessageSink;
using test::PostedMessage;

class DemoScripts : public testing::Test {
protected:
    void SetUp() override {
        // The port in baseUrl is needed by the requests below, so a server that cannot listen ends
        // the test here, before its body runs.
        ASSERT_TRUE(server.listen());
        QObject::connect(&server, &ScriptServer::requestServed,
                         [this](const QString& line) { served << line; });
    }
    std::string Url(const char* path) const { return (server.baseUrl() + path).toStdString(); }

    // The list poll's answer as the window gets it.
    std::string PollList() {
        MessageSink window;
        SmsListPoll::Start(&window, Url(kListPath));
        EXPECT_TRUE(window.WaitFor(2));
        // An empty list is a valid answer, so a missing one returns a text that cannot be mistaken
        // for it. The check also guards the two indexed reads below.
        if (window.messages.size() != 2) return "(no answer)";
        EXPECT_EQ(window.messages[0].message, WM_SCRIPT_RESULT);
        EXPECT_EQ(window.messages[1].message, WM_SMS_LIST);
        return window.messages[1].text;
    }

    ScriptServer server;
    QStringList served;
};

TEST_F(DemoScripts, BlipAndForwardingSucceedAndAreToldReadably) {
    MessageSink window;
    BlipReport::Start(&window, Url(kBlipPath), "600100200", "+48500100101");
    // Waiting for the first result before the second request starts fixes the order of both the
    // messages and the served lines, which are read by index below.
    ASSERT_TRUE(window.WaitFor(1));
    SmsForward::Start(
        &window, Url(kForwardPath),
        {"2", "+48600100200", "15.12.2026 04:05:06", Cp("Zażółć; gęślą\r\njaźń 100% & więcej?")});
    ASSERT_TRUE(window.WaitFor(2));
    // A failed request would be tagged "ERROR!".
    EXPECT_EQ(
        window.messages[0],
        (PostedMessage{WM_SCRIPT_RESULT, Url(kBlipPath) + "?par1=600100200&par2=%2B48500100101"}));
    ASSERT_EQ(window.messages[1].message, WM_SCRIPT_RESULT);
    // A backward search from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(window.messages[1].text.rfind("CELLO2PHP:http", 0), 0u) << window.messages[1].text;
    ASSERT_EQ(served.size(), 2);
    // The %2B of the request is a plus sign again: the line shows decoded values, not the raw
    // query.
    EXPECT_EQ(served[0], QStringLiteral("blip.php: par1=600100200, par2=+48500100101"));
    // The escapes read as code page 1250, the line break shown as it came.
    EXPECT_EQ(served[1], QStringLiteral("forward.php: cello=2, nrtel=+48600100200, "
                                        "smstime=15.12.2026 04:05:06, "
                                        "txt=Zażółć; gęślą\r\njaźń 100% & więcej?"));
}

// Records what the gateway's list handling makes of the answer.
class RecordingHost : public SmsListHost {
public:
    // With each device connected and active, the first connected one is device 1, which is where
    // an SMS offered for device 0 ends up.
    bool DeviceConnected(int) const override { return true; }
    bool DeviceActive(int) const override { return true; }
    void SendThroughDevice(int device, const ListedSms& sms) override {
        sent.push_back({device, sms});
    }
    void AppendListLog(const std::string& line) override { log.push_back(line); }

    std::vector<std::pair<int, ListedSms>> sent;
    std::vector<std::string> log;
};

TEST_F(DemoScripts, ListOffersEachSmsOnceInTheGatewaysFormat) {
    EXPECT_EQ(PollList(), "");
    OfferedSms first;
    first.number = "+48603555666";
    first.text = QStringLiteral("Wizyta jutro; godz. 10:00, proszę potwierdzić");
    OfferedSms second;
    second.device = 2;
    second.flash = true;
    second.polishLetters = false;
    second.number = "600700800";
    second.text = QStringLiteral("Pilne");
    // The fields are id, device, flash, Polish letters, number and text. The text comes last, and
    // the semicolon inside this one has to reach the host unchanged.
    EXPECT_EQ(server.offer(first),
              QStringLiteral("1;0;0;1;+48603555666;Wizyta jutro; godz. 10:00, proszę potwierdzić"));
    EXPECT_EQ(server.offer(second), QStringLiteral("2;2;1;0;600700800;Pilne"));

    const std::string answer = PollList();
    RecordingHost host;
    SeenSmsIdSet seen;
    ListPollErrorCount errors;
    HandleSmsList(answer, seen, errors, host);
    ASSERT_EQ(host.sent.size(), 2u) << answer;
    EXPECT_EQ(host.sent[0].first, 1); // device 0: the first connected
    EXPECT_EQ(host.sent[0].second.number, "+48603555666");
    EXPECT_EQ(host.sent[0].second.text, Cp("Wizyta jutro; godz. 10:00, proszę potwierdzić"));
    EXPECT_TRUE(host.sent[0].second.polishLetters);
    EXPECT_FALSE(host.sent[0].second.flash);
    EXPECT_EQ(host.sent[1].first, 2);
    EXPECT_EQ(host.sent[1].second.text, "Pilne");
    EXPECT_FALSE(host.sent[1].second.polishLetters);
    EXPECT_TRUE(host.sent[1].second.flash);
    for (const std::string& line : host.log)
        EXPECT_EQ(line.find("ID ERROR"), std::string::npos) << line;

    // Listed once: the next poll offers nothing, so nothing is sent twice.
    EXPECT_EQ(PollList(), "");
    OfferedSms third;
    third.number = "1";
    third.text = QStringLiteral("x");
    // Numbering goes on after the list has been taken, so the third SMS does not reuse an id
    // already given out.
    EXPECT_TRUE(server.offer(third).startsWith(QLatin1String("3;")));
}

TEST_F(DemoScripts, TimeScriptGivesTheTimeTheGatewayReads) {
    const std::string url = Url(kTimePath);
    EXPECT_TRUE(IsTimeScriptEntry(url)); // else it would be asked by SNTP
    const auto time = QueryTimeScript(url, 5000);
    ASSERT_TRUE(time.has_value());
    const auto local = ToQDateTime(*time);
    ASSERT_TRUE(local.has_value());
    // The clock moves on between the script's answer and this comparison, hence the margin of two
    // seconds either way.
    EXPECT_LE(std::abs(local->secsTo(QDateTime::currentDateTime())), 2);
    ASSERT_EQ(served.size(), 1);
    EXPECT_TRUE(served[0].startsWith(QLatin1String("time.php -> sync_time:")))
        << served[0].toStdString();
}

TEST_F(DemoScripts, UnknownPathAndOtherMethodsAreRefused) {
    MessageSink window;
    SmsListPoll::Start(&window, Url("/other.php"));
    ASSERT_TRUE(window.WaitFor(1));
    // A refused poll posts the list message first, with "error" as its text, whereas a successful
    // one starts with WM_SCRIPT_RESULT.
    EXPECT_EQ(window.messages[0], (PostedMessage{WM_SMS_LIST, "error"}));

    // A script is only ever asked by GET; anything else must not take the list.
    server.offer(OfferedSms{});
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, QUrl(server.baseUrl()).port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("POST /smslist.php?getsmslist=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray reply;
    // The reply may come in pieces, so each check adds what has arrived, and the wait ends only
    // when the connection is closed.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 405 ")) << reply.toStdString();
    // The SMS offered above must still be listed. Had the POST been answered like a GET, the list
    // would have been used up and this answer empty.
    EXPECT_FALSE(server.takeListAnswer().isEmpty());
}

// Only the first question mark starts the query, so "a=1?par1=2" is one value. A name without an
// equals sign, such as "x", is shown as "x=". The bytes BF F3 B3 E6 are "żółć" in code page 1250.
TEST(DescribeRequest, ReadsQueriesAsTheScriptsWould) {
    const struct {
        const char* target;
        QString expected;
    } cases[] = {
        {"/time.php", QStringLiteral("time.php")},
        {"/s.php?getsmslist=1", QStringLiteral("s.php: getsmslist=1")},
        {"/s.php?txt=Za%BF%F3%B3%E6%20%25", QStringLiteral("s.php: txt=Zażółć %")},
        // A broken escape is shown as it came rather than guessed at.
        {"/s.php?txt=100%&x", QStringLiteral("s.php: txt=100%, x=")},
        {"/s.php?a=1?par1=2", QStringLiteral("s.php: a=1?par1=2")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeRequest(c.target), c.expected) << c.target;
}

} // namespace
} // namespace celloblip::demo
