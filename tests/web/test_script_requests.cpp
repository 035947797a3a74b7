/*
 * Sends real requests to servers on this machine and compares both ends: the target and headers
 * the server got, and the messages posted back to the window. Start does not wait for the answer,
 * so the tests wait on MessageSink for a known number of messages before they look. A blip or a
 * forward ends in one WM_SCRIPT_RESULT, while a list poll that succeeds posts that and then a
 * WM_SMS_LIST with the body. Tables check the helpers for URLs, tags and caller numbers without a
 * server, and the HTTPS tests change the default TLS settings while they run.
 */
#include "blip_report.h"
#include "cp1250.h"
#include "loopback_http_server.h"
#include "message_sink.h"
#include "sms_forward.h"
#include "sms_list_poll.h"
#include "sms_list_protocol.h"
#include "tls_test_server.h"
#include "wait_until.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace celloblip {
namespace {

using namespace std::chrono_literals;
using test::Cp;
using test::LoopbackHttpServer;
using test::MessageSink;
using test::PostedMessage;
using test::RefusingUrl;

// Far longer than the 400 ms given to the requests that get no answer, so these end by their own
// timeout and not by the end of the wait.
constexpr int kWaitMs = 5000;

// ---- what each kind sends --------------------------------------------------

TEST(BlipReport, SendsCallerAndOwnNumberEncoded) {
    // The network supplies the caller, so '&', '=', '#', '+' and the space must arrive as escapes
    // inside par1. An own number that is not configured still sends an empty par2.
    const struct {
        const char* name;
        std::string caller;
        std::string ownNumber;
        const char* path; // script path, may hold a query of its own
        const char* target;
        const char* logged = nullptr; // as the outcome shows it; nullptr: the target
    } cases[] = {
        {"NationalNumbers", "600100200", "500600700", "/blip.php",
         "/blip.php?par1=600100200&par2=500600700"},
        {"OwnNumberNotConfigured", "600100200", "", "/blip.php", "/blip.php?par1=600100200&par2="},
        {"WithheldCaller", "unknown", "500600700", "/blip.php",
         "/blip.php?par1=unknown&par2=500600700"},
        // A number from the network cannot add or cut parameters.
        {"DelimitersInTheCaller", "+1 212&par2=1#x", "+48500600700", "/blip.php",
         "/blip.php?par1=%2B1%20212%26par2%3D1%23x&par2=%2B48500600700"},
        // The script's own query stays whole, its values hidden in the log.
        {"ScriptUrlWithAQuery", "600100200", "5", "/blip.php?a=1",
         "/blip.php?a=1&par1=600100200&par2=5", "/blip.php?a=***&par1=600100200&par2=5"},
    };
    LoopbackHttpServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageSink window;
        // All rows use one server and its list of requests grows, so each row counts from where it
        // began.
        const std::size_t before = server.Requests().size();
        BlipReport::Start(&window, server.Url(c.path), c.caller, c.ownNumber);
        ASSERT_TRUE(window.WaitFor(1));
        ASSERT_EQ(server.Requests().size(), before + 1);
        const auto request = server.Requests().back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
        // The whole list is compared, which also proves that just one message came.
        EXPECT_EQ(window.messages,
                  (std::vector<PostedMessage>{
                      {WM_SCRIPT_RESULT, server.Url(c.logged ? c.logged : c.target)}}));
    }
}

TEST(SmsForwarder, SendsTheSmsEncodedInCodePage1250) {
    LoopbackHttpServer server;
    MessageSink window;
    // The text mixes Polish letters with ';', a line break, '%', '&' and '?', each of which could
    // end or split the value if it went out plain.
    const ForwardedSms sms{"2", "+48600100200", "15.12.2026 04:05:06",
                           Cp("Zażółć; gęślą\r\njaźń 100% & więcej?")};
    // Each letter is one byte of code page 1250 before it is escaped: "ż" gives %BF, where UTF-8
    // would give %C5%BC. The line break stays as %0D%0A.
    const std::string query = "?cello=2&nrtel=%2B48600100200&smstime=15.12.2026%2004%3A05%3A06"
                              "&txt=Za%BF%F3%B3%E6%3B%20g%EA%9Cl%B9%0D%0Aja%9F%F1%20100%25%20%26"
                              "%20wi%EAcej%3F";
    SmsForward::Start(&window, server.Url("/in.php"), sms);
    ASSERT_TRUE(window.WaitFor(1));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].target, "/in.php" + query);
    // The tag before the URL tells a forward's result from a poll's, and SplitScriptResult takes
    // it off again.
    EXPECT_EQ(window.messages,
              (std::vector<PostedMessage>{
                  {WM_SCRIPT_RESULT, "CELLO2PHP:" + server.Url("/in.php" + query)}}));
}

// "_" and "~" are unreserved: the network layer sends them plain, which a
// script reads as the same value; the logged URL keeps the escapes.
TEST(SmsForwarder, UnreservedEscapesReachTheScriptPlain) {
    LoopbackHttpServer server;
    MessageSink window;
    // The empty time is still sent as "smstime=", so the script finds all four parameters.
    SmsForward::Start(&window, server.Url("/in.php"), {"1", "600100200", "", "a_b~c"});
    ASSERT_TRUE(window.WaitFor(1));
    EXPECT_EQ(server.Requests().at(0).target, "/in.php?cello=1&nrtel=600100200&smstime=&txt=a_b~c");
    EXPECT_EQ(window.messages.at(0).text,
              "CELLO2PHP:" + server.Url("/in.php?cello=1&nrtel=600100200&smstime=&txt=a%5Fb%7Ec"));
}

// ---- outcomes --------------------------------------------------------------

enum class Kind { Blip, Forward, List };

// One way a request can end, for one kind of request. With `refused` set the reply is not used, as
// the request never reaches the server.
struct OutcomeCase {
    const char* name;
    Kind kind;
    LoopbackHttpServer::Reply reply;
    bool refused;                        // nothing listens
    std::vector<PostedMessage> expected; // "{url}" stands for the full URL
};

// GoogleTest finds this by the argument's type and prints the name, where it would otherwise print
// the bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

// Replaces the first "{url}" and its five characters. A text without it, such as "error" or a
// list's body, comes back as it was.
std::string Expand(std::string text, const std::string& url) {
    const auto at = text.find("{url}");
    if (at != std::string::npos) text.replace(at, 5, url);
    return text;
}

class ScriptOutcomes : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ScriptOutcomes, PostsTheOutcomeOfItsKind) {
    const OutcomeCase& c = GetParam();
    LoopbackHttpServer server(c.reply);
    // The server above runs in the refused cases too, but the request goes to an address where
    // nobody listens.
    const std::string script = c.refused ? RefusingUrl("/s.php") : server.Url("/s.php");
    constexpr auto kTimeout = 400ms; // the "hang" case runs into it
    MessageSink window;
    std::string fullUrl;
    // The full URL is put together here, not read from the server, because a refused request
    // leaves nothing there to read.
    switch (c.kind) {
    case Kind::Blip:
        BlipReport::Start(&window, script, "600100200", "500600700", kTimeout);
        fullUrl = script + "?par1=600100200&par2=500600700";
        break;
    case Kind::Forward:
        SmsForward::Start(&window, script, {"1", "600100200", "t", "x"}, kTimeout);
        fullUrl = script + "?cello=1&nrtel=600100200&smstime=t&txt=x";
        break;
    case Kind::List:
        SmsListPoll::Start(&window, script, kTimeout);
        fullUrl = script + "?getsmslist=1";
        break;
    }
    ASSERT_TRUE(window.WaitFor(c.expected.size(), kWaitMs));
    // Nothing else follows.
    test::WaitUntil([&] { return window.messages.size() > c.expected.size(); }, 100);
    // The parameter is const and shared, so the URL is filled in on a copy.
    std::vector<PostedMessage> expected = c.expected;
    for (auto& message : expected)
        message.text = Expand(message.text, fullUrl);
    EXPECT_EQ(window.messages, expected);
}

using Reply = LoopbackHttpServer::Reply;

// A failed blip or forward names its URL after "ERROR!", behind the tag if it has one. A failed
// poll in these rows posts the word "error" as its list and no script result, and the body of a
// 503 is dropped although it would read as a list.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ScriptOutcomes,
    testing::Values(
        OutcomeCase{"BlipSuccess",
                    Kind::Blip,
                    Reply::Text("ignored"),
                    false,
                    {{WM_SCRIPT_RESULT, "{url}"}}},
        OutcomeCase{"BlipErrorStatus",
                    Kind::Blip,
                    Reply::Text("no", 500),
                    false,
                    {{WM_SCRIPT_RESULT, "ERROR!   {url}"}}},
        OutcomeCase{"BlipRefused", Kind::Blip, {}, true, {{WM_SCRIPT_RESULT, "ERROR!   {url}"}}},
        OutcomeCase{"BlipNeverAnswers",
                    Kind::Blip,
                    Reply::Hang(),
                    false,
                    {{WM_SCRIPT_RESULT, "ERROR!   {url}"}}},
        OutcomeCase{"ForwardSuccess",
                    Kind::Forward,
                    Reply::Text("ok"),
                    false,
                    {{WM_SCRIPT_RESULT, "CELLO2PHP:{url}"}}},
        OutcomeCase{"ForwardErrorStatus",
                    Kind::Forward,
                    Reply::Text("", 404),
                    false,
                    {{WM_SCRIPT_RESULT, "CELLO2PHP:ERROR!   {url}"}}},
        OutcomeCase{"ForwardConnectionClosed",
                    Kind::Forward,
                    Reply::Close(),
                    false,
                    {{WM_SCRIPT_RESULT, "CELLO2PHP:ERROR!   {url}"}}},
        OutcomeCase{"ForwardNeverAnswers",
                    Kind::Forward,
                    Reply::Hang(),
                    false,
                    {{WM_SCRIPT_RESULT, "CELLO2PHP:ERROR!   {url}"}}},
        OutcomeCase{"ListSuccessGivesTheBodyRaw",
                    Kind::List,
                    Reply::Text("1;1;0;1;600100200;\xBF\xF3\xB3\xE6\r\n"),
                    false,
                    {{WM_SCRIPT_RESULT, "PHP2CELLO:{url}"},
                     {WM_SMS_LIST, "1;1;0;1;600100200;\xBF\xF3\xB3\xE6\r\n"}}},
        OutcomeCase{"ListEmptyBody",
                    Kind::List,
                    Reply::Text(""),
                    false,
                    {{WM_SCRIPT_RESULT, "PHP2CELLO:{url}"}, {WM_SMS_LIST, ""}}},
        OutcomeCase{"ListErrorStatusBodyUnused",
                    Kind::List,
                    Reply::Text("1;1;0;0;6;x", 503),
                    false,
                    {{WM_SMS_LIST, "error"}}},
        OutcomeCase{"ListRefused", Kind::List, {}, true, {{WM_SMS_LIST, "error"}}},
        OutcomeCase{
            "ListNeverAnswers", Kind::List, Reply::Hang(), false, {{WM_SMS_LIST, "error"}}}),
    [](const testing::TestParamInfo<OutcomeCase>& caseInfo) {
        // The name becomes part of the test's name, so it must be unique and made of letters,
        // digits or underscores.
        return std::string(caseInfo.param.name);
    });

// A script that read a report and closed its connection without an answer
// may have handled it: the request fails, it is not sent again on its own
// (the outbox decides when to try again, with the same id).
TEST(ScriptRequests, NothingIsSentAgainAfterTheScriptClosedTheConnection) {
    // The server takes the request and then closes the connection, the case in which a network
    // layer may try again by itself.
    LoopbackHttpServer server(LoopbackHttpServer::Reply::Close());
    const struct {
        const char* name;
        std::function<void(MessageSink&)> start;
    } kinds[] = {
        {"Blip",
         [&](MessageSink& window) { BlipReport::Start(&window, server.Url("/b.php"), "6", "5"); }},
        {"Forward",
         [&](MessageSink& window) {
             SmsForward::Start(&window, server.Url("/f.php"),
                               ForwardedSms{"1", "+48600", "t", "x"});
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        MessageSink window;
        const std::size_t before = server.Requests().size();
        kind.start(window);
        ASSERT_TRUE(window.WaitFor(1));
        // The condition is never true, so this waits the full 300 ms and gives a second request
        // time to show up in the count.
        test::WaitUntil([] { return false; }, 300);
        EXPECT_EQ(server.Requests().size(), before + 1);
    }
}

// A script that moved says where: the request follows it, its outcome is
// the new place's answer.
TEST(ScriptRequests, ARedirectIsFollowed) {
    LoopbackHttpServer server;
    server.SetHandler([](const LoopbackHttpServer::Request& request) {
        // rfind at position 0 asks whether the target starts with the old path. Everything else
        // gets the list, so the new place answers whatever query it is asked with.
        if (request.target.rfind("/old.php", 0) != 0) return Reply::Text("1;1;0;0;600;moved");
        Reply moved = Reply::Text("", 302);
        // The new place is given without a host, so it has to be resolved against the old URL.
        moved.headers = {{"Location", "/new.php?getsmslist=1"}};
        return moved;
    });
    MessageSink window;
    SmsListPoll::Start(&window, server.Url("/old.php"));
    ASSERT_TRUE(window.WaitFor(2));
    EXPECT_EQ(window.messages.back().text, "1;1;0;0;600;moved");
    // One request to the old place and one to the new, yet the window got the two messages of a
    // single poll.
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(ScriptRequests, UnusableUrlFailsLikeAnyRequest) {
    // No text, two schemes that are not for the web, and a web scheme without a host. Each must
    // still post its "error", since whoever waits for the poll would otherwise hear nothing.
    for (const char* url : {"", "ftp://127.0.0.1/x", "file:///etc/passwd", "http://"}) {
        SCOPED_TRACE(url);
        MessageSink window;
        SmsListPoll::Start(&window, url);
        ASSERT_TRUE(window.WaitFor(1));
        EXPECT_EQ(window.messages, (std::vector<PostedMessage>{{WM_SMS_LIST, "error"}}));
    }
}

TEST(WindowMessages, OnlyTheWindowsOwnEventsCarryANumber) {
    // Events of other types give 0, even the first type Qt leaves to programs, so 0 cannot serve
    // as a message number.
    EXPECT_EQ(WindowMessage::MessageOf(QEvent(QEvent::Timer)), 0);
    EXPECT_EQ(WindowMessage::MessageOf(QEvent(QEvent::User)), 0);
    for (const int message :
         {WM_APP_STARTED, WM_MODEM_FOUND, WM_APP_CLOSE, WM_SCRIPT_RESULT, WM_SMS_LIST}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(WindowMessage::MessageOf(WindowMessage(message)), message);
    }
}

TEST(ScriptResult, SplitsTagAndRestAtTheFirstColon) {
    // Only the first colon splits, so the colons of a URL stay in the rest, and blanks and line
    // ends around both pieces are cut. A blip's result has no tag: its "http" comes out as one and
    // must not be taken for a known tag. Without a colon the whole text is the tag.
    const struct {
        const char* text;
        const char* tag;
        const char* rest;
    } cases[] = {
        {"CELLO2PHP:http://h/in.php?cello=1", "CELLO2PHP", "http://h/in.php?cello=1"},
        {" CELLO2PHP : ERROR!   http://h/in.php \r\n", "CELLO2PHP", "ERROR!   http://h/in.php"},
        {"PHP2CELLO:http://h/list.php?getsmslist=1", "PHP2CELLO", "http://h/list.php?getsmslist=1"},
        // The blip report's outcomes: no known tag.
        {"http://h/blip.php?par1=1&par2=", "http", "//h/blip.php?par1=1&par2="},
        {"ERROR!   http://h/blip.php", "ERROR!   http", "//h/blip.php"},
        {"no colon", "no colon", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ScriptResult result = SplitScriptResult(c.text);
        EXPECT_EQ(result.tag, c.tag);
        EXPECT_EQ(result.rest, c.rest);
    }
}

TEST(ScriptRequests, RequestUrlTakesWebUrlsOnly) {
    const struct {
        const char* text;
        const char* wire; // empty: refused
    } cases[] = {
        {"https://example.com/list.php?getsmslist=1", "https://example.com/list.php?getsmslist=1"},
        {"HTTPS://example.com/x.php", "https://example.com/x.php"},
        {"example.com/blip.php?par1=1", "http://example.com/blip.php?par1=1"},
        {"192.168.1.5:8080/blip.php", "http://192.168.1.5:8080/blip.php"},
        {"http://h/x.php?a=1?par1=%2B48&txt=%BF%25", "http://h/x.php?a=1?par1=%2B48&txt=%BF%25"},
        {"http://h/\xB3\xF3"
         "d\x9F.php",
         "http://h/%C5%82%C3%B3d%C5%BA.php"}, // "łódź" path
        {"ftp://h/x", ""},
        {"file:///etc/passwd", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A refused URL encodes to an empty text, which is what the last three rows expect.
        EXPECT_EQ(RequestUrl(c.text).toEncoded().toStdString(), c.wire);
    }
}

TEST(ScriptRequests, ListPollOnlyForAConfiguredScript) {
    LoopbackHttpServer server;
    MessageSink window;
    // The bare loopback address stands for "no script", just like an empty or blank text.
    for (const char* url : {"127.0.0.1", "", "   ", "\t\r\n"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(IsScriptConfigured(url));
        EXPECT_FALSE(StartListPoll(&window, url));
    }
    EXPECT_TRUE(IsScriptConfigured(" 127.0.0.1")); // only the exact text is the mark
    EXPECT_TRUE(StartListPoll(&window, server.Url("/list.php")));
    ASSERT_TRUE(window.WaitFor(2));
    // The one request is that of the configured script, so the four calls that returned false sent
    // nothing.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].target, "/list.php?getsmslist=1");
}

// Outcomes come in the order the requests end: a slow first poll answers
// after a quick second one, and an SMS listed in both is sent once.
TEST(ScriptRequests, OverlappingPollsWithASlowScript) {
    LoopbackHttpServer server;
    std::atomic<int> served = 0;
    // The first request gets its answer 800 ms late and the second at once. SMS 2 is in both
    // lists, SMS 1 only in the slow one.
    server.SetHandler([&](const LoopbackHttpServer::Request&) {
        return ++served == 1
                   ? Reply::Text("1;1;0;0;600100200;slow\n2;1;0;0;600100200;both", 200, 800)
                   : Reply::Text("2;1;0;0;600100200;both");
    });
    MessageSink window;
    SmsListPoll::Start(&window, server.Url("/list.php"));
    // The second poll may start only when the first has reached the server, or the slow answer
    // could go to the wrong one.
    ASSERT_TRUE(server.WaitForRequests(1, kWaitMs));
    SmsListPoll::Start(&window, server.Url("/list.php"));
    // Two polls with two messages each.
    ASSERT_TRUE(window.WaitFor(4));

    // Stands in for the program's window. Every device is connected and active, so only the ids
    // already seen can keep an SMS from being sent.
    struct Host : SmsListHost {
        std::vector<std::string> log;
        std::vector<std::string> sent;
        bool DeviceConnected(int) const override { return true; }
        bool DeviceActive(int) const override { return true; }
        void SendThroughDevice(int, const ListedSms& sms) override { sent.push_back(sms.text); }
        void AppendListLog(const std::string& line) override { log.push_back(line); }
    } host;
    // Both answers must share this set: the quick one puts id 2 into it, which stops the SMS when
    // the slow one lists it again.
    SeenSmsIdSet seen;
    ListPollErrorCount errors;
    std::vector<std::string> answers;
    for (const auto& message : window.messages)
        if (message.message == WM_SMS_LIST) answers.push_back(message.text);
    ASSERT_EQ(answers.size(), 2u);
    // The poll started last is the first to answer, and the lists are handled in that order.
    EXPECT_EQ(answers[0], "2;1;0;0;600100200;both");
    for (const auto& answer : answers)
        HandleSmsList(answer, seen, errors, host);
    EXPECT_EQ(host.sent, (std::vector<std::string>{"both", "slow"}));
    // The number in brackets is the place within one answer and starts again at 1 with the next.
    // The repeated id is logged with its error and not sent.
    EXPECT_EQ(host.log, (std::vector<std::string>{
                            "SMS(1) >>> 2;1;0;0;600100200;both",
                            "SMS(1) >>> 1;1;0;0;600100200;slow",
                            "SMS(2) >>> *** ID ERROR ***2;1;0;0;600100200;both",
                        }));
}

// ---- HTTPS -----------------------------------------------------------------

// Trusts the test server's certificate while it lives.
class TrustTestCertificate {
public:
    // The default TLS settings belong to the whole process, so the old ones are kept and the
    // certificate is added to a copy. It must exist before the request starts, and `expired` must
    // match the certificate the server shows.
    explicit TrustTestCertificate(bool expired = false)
        : saved_(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration trusting = saved_;
        trusting.addCaCertificate(test::TlsTestServer::Certificate(expired));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    // Without this a later test for an unknown issuer would find the certificate trusted and its
    // request would succeed.
    ~TrustTestCertificate() { QSslConfiguration::setDefaultConfiguration(saved_); }

private:
    QSslConfiguration saved_;
};

TEST(ScriptRequests, HttpsScriptAnswers) {
    // Qt may have no TLS library to use at run time, which says nothing about the requests.
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    test::TlsTestServer server("1;9;0;0;600100200;x");
    const TrustTestCertificate trust;
    MessageSink window;
    SmsListPoll::Start(&window, server.Url("/list.php"));
    ASSERT_TRUE(window.WaitFor(2));
    // The same two messages as over plain HTTP, with the https URL in the result.
    EXPECT_EQ(window.messages,
              (std::vector<PostedMessage>{
                  {WM_SCRIPT_RESULT, "PHP2CELLO:" + server.Url("/list.php?getsmslist=1")},
                  {WM_SMS_LIST, "1;9;0;0;600100200;x"}}));
    EXPECT_EQ(server.targets, std::vector<std::string>{"/list.php?getsmslist=1"});
}

// The certificate is checked, and a refused one is named for the operator:
// nobody vouches for it, it ran out, or it was made out for another name.
TEST(ScriptRequests, HttpsScriptWithARefusedCertificateFailsAndSaysWhy) {
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    // Each row spoils one thing. The expired certificate and the one under another name are
    // trusted by the client, so that an unknown issuer is not what makes them fail.
    const struct {
        const char* name;
        bool expired;       // the server shows its expired certificate
        bool trusted;       // the client trusts the server's certificate
        bool byHostName;    // "localhost" instead of the address the certificate names
        const char* reason; // UTF-8
    } rows[] = {
        {"untrusted", false, false, false,
         "certyfikat serwera nie jest zaufany (nieznany wystawca)"},
        {"expired", true, true, false, "certyfikat serwera wygasł lub jeszcze nie obowiązuje"},
        {"host name", false, true, true, "certyfikat serwera jest wystawiony na inną nazwę"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TlsTestServer server("1;9;0;0;600100200;x", row.expired);
        // Optional, so the first row runs without trust. It ends with each round, which puts the
        // default settings back before the next row.
        std::optional<TrustTestCertificate> trust;
        if (row.trusted) trust.emplace(row.expired);
        std::string url = server.Url("/list.php?key=K");
        // The same server is reached by a name its certificate does not hold. The 9 is the length
        // of the address replaced.
        if (row.byHostName) url.replace(url.find("127.0.0.1"), 9, "localhost");
        MessageSink window;
        SmsListPoll::Start(&window, url);
        // A refused certificate posts two messages, where other failed polls post only "error":
        // the extra one carries the reason.
        ASSERT_TRUE(window.WaitFor(2));
        std::string logged = url;
        // The log must show the script's own query value as "***", so the expected URL is masked
        // in the same way.
        logged.replace(logged.find("key=K"), 5, "key=***");
        // An expired certificate is also one nobody vouches for any more:
        // the telling reason comes first.
        ASSERT_EQ(window.messages.size(), 2u);
        const std::string& text = window.messages[0].text;
        EXPECT_EQ(window.messages[0].message, WM_SCRIPT_RESULT);
        // rfind at position 0 compares only the start of the text. What stands between the reason
        // and the closing advice is left open, and the advice is checked on its own below.
        EXPECT_EQ(text.rfind("PHP2CELLO:ERROR!   " + logged + "&getsmslist=1 ---> " +
                                 Utf8ToCp1250(row.reason),
                             0),
                  0u)
            << text;
        EXPECT_TRUE(text.ends_with(Utf8ToCp1250("; sprawdź certyfikat serwera skryptu"))) << text;
        EXPECT_EQ(window.messages[1], (PostedMessage{WM_SMS_LIST, "error"}));
        // The connection ends during the handshake, so the server never sees the path or the key
        // in it.
        EXPECT_TRUE(server.targets.empty());
    }
}

// A script URL with a query of its own ("?key=...") keeps it whole on the
// wire, the gateway's values after "&"; the outcome the call log shows hides
// the key, and a failure that is no certificate's names only the URL.
TEST(ScriptRequests, OwnQueryIsKeptOnTheWireAndMaskedInTheOutcome) {
    // The key must be hidden in a success and in a failure alike, as both texts are shown.
    for (const int status : {200, 500}) {
        SCOPED_TRACE(status);
        LoopbackHttpServer server(Reply::Text("OK", status));
        MessageSink window;
        SmsForward::Start(&window, server.Url("/f.php?key=SECRET"),
                          ForwardedSms{"1", "600", "t", "x"});
        ASSERT_TRUE(window.WaitFor(1));
        ASSERT_EQ(server.Requests().size(), 1u);
        // The script's query already has its '?', so the gateway's values are joined with '&'.
        EXPECT_EQ(server.Requests()[0].target,
                  "/f.php?key=SECRET&cello=1&nrtel=600&smstime=t&txt=x");
        // For status 500 the text ends with the URL, and no reason follows as it does for a
        // certificate.
        EXPECT_EQ(window.messages[0].text,
                  std::string("CELLO2PHP:") + (status == 200 ? "" : "ERROR!   ") +
                      server.Url("/f.php?key=***") + "&cello=1&nrtel=600&smstime=t&txt=x");
    }
}

// Requests share one network manager, yet each stands alone like a client of
// its own: a cookie one script sets never reaches the next request.
TEST(ScriptRequests, NoCookiesAreKeptBetweenRequests) {
    Reply reply = Reply::Text("1;9;0;0;600100200;x");
    // The path "/" covers both scripts on this server, so a cookie that was kept would go out with
    // the blip.
    reply.headers = {{"Set-Cookie", "PHPSESSID=abc; Path=/"}};
    LoopbackHttpServer server(reply);
    MessageSink window;
    SmsListPoll::Start(&window, server.Url("/list.php"));
    // The poll has to be over before the blip starts, or its cookie might not have arrived yet and
    // the test would prove nothing.
    ASSERT_TRUE(window.WaitFor(2));
    BlipReport::Start(&window, server.Url("/blip.php"), "600100200", "");
    // The count goes on in the same window: two messages from the poll and one from the blip.
    ASSERT_TRUE(window.WaitFor(3));
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[1].headers.count("cookie"), 0u);
}

TEST(BlipCaller, CutsOnlyNumbersWithTheCountryPrefix) {
    // After the prefix at most nine digits are taken, so the ten in "6001002001" become
    // "600100200", and a shorter number stays whole. A number with another country's prefix keeps
    // its plus and all its digits.
    const struct {
        const char* reported;
        const char* caller;
    } cases[] = {
        {"+48600100200", "600100200"},
        {"+486001002001", "600100200"}, // at most nine digits
        {"+48600", "600"},
        {"unknown", "unknown"},
        {"+4912345678901", "+4912345678901"},
        {"600100200", "600100200"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        EXPECT_EQ(BlipCallerNumber(c.reported, "+48"), c.caller);
    }
    // Every text starts with an empty prefix, so this case has to be told apart: nothing is cut,
    // not even to nine digits.
    EXPECT_EQ(BlipCallerNumber("+48600100200", ""), "+48600100200");
}

} // namespace
} // namespace celloblip
