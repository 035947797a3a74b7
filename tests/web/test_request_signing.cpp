// Signed script requests: the signature itself against values computed
// elsewhere, and every kind of script request checked by a script server
// that refuses a bad signature, as a PHP script with hash_hmac would.
#include "blip_report.h"
#include "event_webhook_post.h"
#include "loopback_http_server.h"
#include "message_sink.h"
#include "outcome_report_request.h"
#include "request_signing.h"
#include "sms_forward.h"
#include "sms_list_poll.h"
#include "time_script.h"
#include "wait_until.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace celloblip {
namespace {

using test::Cp;
using test::LoopbackHttpServer;
using test::MessageSink;

// Shared by both sides: the requests sign with it, and the loopback server and the PHP receiver
// check against it.
constexpr const char* kSecret = "a-secret-of-the-scripts";

// Expected values made with Python's hmac module.
TEST(RequestSigning, SignsTheQueryBeforeSig) {
    // The timestamp is passed in, so the signature is the same on every run. It goes after the
    // script's own values, and "sig" comes last.
    EXPECT_EQ(SignedQuery("par1=601234567&par2=600100200", "key", 1700000000),
              "par1=601234567&par2=600100200&ts=1700000000&sig="
              "77177dafc12683fd25acff893618261c0a422a698815308343a84c1c26d48b02");
    // With nothing before it, "ts" must not start with '&'.
    EXPECT_EQ(SignedQuery("", "key", 1700000000),
              "ts=1700000000&sig=0ba2a473555eeeca8ffad35ceb03b24ca0289d0b4a9dcaf6141c0b2e8d470de6");
}

TEST(RequestSigning, SignsAPostedBodyWithItsTimestamp) {
    // A body has no room for the timestamp, so it goes into the signature here and travels in a
    // header of its own, as the webhook test below shows.
    EXPECT_EQ(BodySignature(R"({"a":1})", "whsec-1", 1700000000),
              "sha256=64d1a1c4ef3fa677754396c88fe7bdb6cbbf0962ac835ebc532be882802daac9");
}

TEST(RequestSigning, WithoutASecretTheUrlStaysAsItIs) {
    // The secret is shared by the whole process, so the test clears it instead of relying on what
    // ran before.
    SetRequestSecret("");
    const QUrl url(QStringLiteral("http://127.0.0.1/x.php?a=1"));
    EXPECT_EQ(SignedRequestUrl(url), url);
}

// Gives each test its own server that demands signatures, and a client secret to match. The secret
// and the time script's hook are global, so TearDown has to clear both, or later tests that
// compare exact targets would find "ts" and "sig" in them.
class SignedScripts : public ::testing::Test {
protected:
    void SetUp() override {
        server.RequireSignature(kSecret);
        SetRequestSecret(kSecret);
    }
    void TearDown() override {
        SetRequestSecret("");
        SetTimeScriptUrlHook(nullptr);
    }
    LoopbackHttpServer server{LoopbackHttpServer::Reply::Text("OK")};
};

// Each kind of request, with values that need escapes (which QUrl may
// write differently than they came): the script finds a valid signature and
// answers, so the request succeeds.
TEST_F(SignedScripts, EveryScriptRequestIsSigned) {
    MessageSink window;
    // The space, '~' and '_' are characters that may be escaped in one place and plain in another,
    // which would spoil a signature made over the other spelling.
    BlipReport::Start(&window, server.Url("/blip.php"), "+48 601~234_567", "600100200");
    SmsForward::Start(&window, server.Url("/in.php"),
                      ForwardedSms{"1", "+48600100200", "15.12.2026 04:05:06",
                                   Cp("Zażółć ~ gęślą_jaźń & 100%"), false});
    SmsListPoll::Start(&window, server.Url("/list.php"), std::chrono::seconds(5));
    bool reported = false;
    // The outcome report tells its result through a callback, so it needs a flag of its own beside
    // the window's messages.
    OutcomeReportRequest::Start(&window, server.Url("/report.php"),
                                "smsid=7&status=sent&cello=1&nrtel=%2B48601234567&parts=1&ref=3",
                                std::chrono::seconds(5),
                                [&](bool delivered) { reported = delivered; });
    ASSERT_TRUE(server.WaitForRequests(4, 10000));
    // The blip and the forward post one message each and the successful list poll two, which makes
    // four.
    ASSERT_TRUE(window.WaitFor(4));
    EXPECT_TRUE(test::WaitUntil([&] { return reported; }, 5000));
    for (const auto& request : server.Requests()) {
        EXPECT_TRUE(request.signatureValid) << request.target;
        // Each of the four requests has values of its own, so the timestamp must follow an '&'.
        EXPECT_NE(request.target.find("&ts="), std::string::npos) << request.target;
    }
    for (const auto& message : window.messages)
        EXPECT_EQ(message.text.find("ERROR"), std::string::npos) << message.text;

    // The time query is signed through this hook, so it has to be set before the call. The reply
    // is changed as well, because "OK" holds no time to read.
    SetTimeScriptUrlHook(&SignedRequestUrl);
    server.SetReply(LoopbackHttpServer::Reply::Text("sync_time: 2026-12-15 04:05:06"));
    EXPECT_TRUE(QueryTimeScript(server.Url("/time.php"), 10000).has_value());
    EXPECT_TRUE(server.Requests().back().signatureValid) << server.Requests().back().target;
}

// The server's own check: a changed value, another secret, an old stamp.
TEST_F(SignedScripts, TheCheckRefusesWhatWasNotSignedSo) {
    // The check takes the current time as an argument, so a stamp can be made old by moving the
    // clock on by 301 seconds instead of waiting.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const std::string good = "/x.php?" + SignedQuery("a=1&b=2", kSecret, now);
    EXPECT_TRUE(LoopbackHttpServer::SignatureValid(good, kSecret, now));
    std::string changed = good;
    // Only the value changes and the old signature stays, so the check must compute it anew over
    // the query that came.
    changed.replace(changed.find("b=2"), 3, "b=3");
    EXPECT_FALSE(LoopbackHttpServer::SignatureValid(changed, kSecret, now));
    EXPECT_FALSE(LoopbackHttpServer::SignatureValid(good, "another", now));
    EXPECT_FALSE(LoopbackHttpServer::SignatureValid(good, kSecret, now + 301));
    // A query with neither stamp nor signature is refused like a wrong one.
    EXPECT_FALSE(LoopbackHttpServer::SignatureValid("/x.php?a=1", kSecret, now));

    // This undoes what SetUp did for the client alone. The server still demands a signature, and
    // the exact target below shows that none was added.
    SetRequestSecret("");
    MessageSink window;
    BlipReport::Start(&window, server.Url("/blip.php"), "601234567", "600100200");
    ASSERT_TRUE(server.WaitForRequests(1, 10000));
    EXPECT_FALSE(server.Requests()[0].signatureValid);
    EXPECT_EQ(server.Requests()[0].target, "/blip.php?par1=601234567&par2=600100200");
}

} // namespace
} // namespace celloblip

namespace celloblip {
namespace {

// A webhook post counts as delivered only on a 2xx answer, and carries its
// signature in headers over the very body sent.
TEST(EventWebhookPost, DeliveredOnlyByA2xxAnswerAndSignedOverTheBody) {
    // These tests are outside the fixture, so they set the secret and clear it at the end
    // themselves.
    SetRequestSecret(kSecret);
    const struct {
        int status;
        bool delivered;
    } cases[] = {{200, true}, {204, true}, {404, false}, {500, false}, {503, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A new server for each status makes request 0 the one of this case.
        LoopbackHttpServer server(LoopbackHttpServer::Reply::Text("", c.status));
        test::MessageSink window;
        // Empty means that the callback has not run yet, which false could not tell from a post
        // that failed.
        std::optional<bool> outcome;
        const std::string body = R"({"id":"7","type":"sms.sent"})";
        EventWebhookPost::Start(&window, server.Url("/hook"), body, std::chrono::seconds(5),
                                [&](bool delivered) { outcome = delivered; });
        ASSERT_TRUE(test::WaitUntil([&] { return outcome.has_value(); }, 10000));
        EXPECT_EQ(*outcome, c.delivered);
        const auto request = server.Requests().at(0);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, body);
        EXPECT_EQ(request.headers.at("content-type"), "application/cloudevents+json");
        // The stamp is taken at sending and cannot be known here, so the expected signature is
        // computed from the one in the header.
        const std::int64_t ts = std::stoll(request.headers.at("x-celloblip-timestamp"));
        EXPECT_EQ(request.headers.at("x-celloblip-signature"), BodySignature(body, kSecret, ts));
    }
    SetRequestSecret("");
}

// The PHP receiver the README shows, taken from the README and run by
// php's own server: a post signed with its secret is taken (204), one
// signed with another secret refused (403).
TEST(EventWebhookPost, TheReadmesPhpReceiverTakesOnlyASignedPost) {
    const QString php = QStandardPaths::findExecutable(QStringLiteral("php"));
    if (php.isEmpty()) GTEST_SKIP() << "php not found (Debian's php-cli package)";
    QFile readme(QStringLiteral(CELLOBLIP_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    // The search for the code block starts at the webhook section, so a PHP block earlier in the
    // README is not taken. The 7 skips the opening fence with its "php" and line end, and a piece
    // not found gives -1, which the check below stops.
    const qsizetype section = text.indexOf(QStringLiteral("## Event webhook"));
    const qsizetype start = text.indexOf(QStringLiteral("```php\n"), section);
    const qsizetype end = text.indexOf(QStringLiteral("```"), start + 7);
    ASSERT_TRUE(section >= 0 && start > section && end > start);
    QString receiver = text.mid(start + 7, end - start - 7);
    // The text replaced must stand in the README word for word. If it is reworded there, nothing
    // is replaced and the receiver refuses the signed post too.
    receiver.replace(QStringLiteral("the same text as request_secret"), QLatin1String(kSecret));
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("hook.php")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(receiver.toUtf8());
    // Closing writes out what is buffered, before php reads the file.
    file.close();

    // Port 0 lets the system choose a free port. The probe must let go of it again so that php can
    // listen there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess server;
    // php's server logs its requests to the error output. Merged, they can be read below with
    // readAll.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(php, {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(port),
                       QStringLiteral("-t"), folder.path()});
    ASSERT_TRUE(server.waitForStarted(5000));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hook.php";
    // Posts until the receiver has taken the post or refused it. True means taken, false means
    // refused or never answered in 50 tries.
    const auto post = [&](const char* secret) {
        SetRequestSecret(secret);
        std::optional<bool> outcome;
        test::MessageSink window;
        // php's server may take a moment to listen: a refused try is tried again.
        for (int attempt = 0; attempt < 50 && outcome != true; ++attempt) {
            outcome.reset();
            EventWebhookPost::Start(
                &window, url, R"({"id":"9","type":"sms.received","data":{"text":"Zażółć"}})",
                std::chrono::seconds(5), [&](bool delivered) { outcome = delivered; });
            EXPECT_TRUE(test::WaitUntil([&] { return outcome.has_value(); }, 10000));
            // The callback says false both for a 403 and for a server not listening yet, so the
            // log decides: a 403 is final, anything else is tried again.
            if (server.readAll().contains("403")) return false;
            if (outcome != true) QThread::msleep(100);
        }
        return outcome == true;
    };
    // This has to come first: it proves that the server runs, so the false after it is a refusal
    // and not a dead server.
    EXPECT_TRUE(post(kSecret));
    EXPECT_FALSE(post("another-secret-altogether"));
    SetRequestSecret("");
    server.kill();
    // The process is waited for, so that it has ended before its folder is removed.
    server.waitForFinished(5000);
}

} // namespace
} // namespace celloblip
