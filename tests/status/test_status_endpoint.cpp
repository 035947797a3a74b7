// The local endpoint of the gateway core on loopback: a simulated device on a
// pseudo-terminal, the scripts on a loopback server, requests over HTTP as a
// monitor or a shop would make them.
#include "call_log.h"
#include "core_test_helpers.h"
#include "cp1250.h"
#include "gateway.h"
#include "http_fetch.h"
#include "loopback_http_server.h"
#include "modem_simulator.h"
#include "process_probe.h"
#include "settings_store.h"
#include "status_server.h"
#include "wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace celloblip::test {
namespace {

using Reply = LoopbackHttpServer::Reply;
using Headers = std::map<std::string, std::string>;

// Default of both Open and PostSms, so a test that names no token sends the one the server
// expects.
constexpr const char* kToken = "s3cret-token";

// A Gateway needs a host to report to. Both callbacks do nothing, as no test here looks at them.
struct QuietHost : GatewayHost {
    void WatchdogStopped() override {}
    void PortSearchEnded(const std::string&, const std::string&) override {}
};

// A free loopback port, as far as anyone can tell before it is taken.
QJsonObject JsonOf(const HttpAnswer& answer) {
    return QJsonDocument::fromJson(answer.body).object();
}

// Open builds a gateway on the temporary directory and a server on top of it, ConnectDevice puts a
// simulated modem behind one device, and Get and PostSms then go over real HTTP to whatever port
// the server got. Open has to come first, because the other helpers use gateway and server without
// checking them. A test may replace server with one of its own; Url follows it.
class StatusEndpoint : public ::testing::Test {
protected:
    // The gateway is stopped before the simulators go, so no device loses its modem while still
    // running. The settings are not part of the fixture and would reach the next test, so a test
    // that writes a further key must add it to this list.
    void TearDown() override {
        Close();
        modems.clear();
        for (const SettingKey key :
             {settings_keys::kReportScript, settings_keys::kStatusListen, settings_keys::kApiToken,
              settings_keys::Device(1).comPort, settings_keys::Device(2).comPort})
            ClearSetting(key);
    }

    // The gateway and its endpoint; the rate is measured by a clock a test
    // may stop, and then decides when a second has passed.
    Gateway& Open(const std::string& token = kToken, const HttpLimits& limits = {}) {
        // The directory belongs to the fixture, not to the gateway, so a second Open after Close
        // works on the files the first one left.
        gateway = std::make_unique<Gateway>(host, QuietCoreOptions(dir));
        gateway->Start();
        // The clock reads stopped and now at each call, so a test can freeze or advance the time
        // after the server has been built.
        server = std::make_unique<StatusServer>(
            *gateway, token, nullptr,
            [this] { return stopped ? now : std::chrono::steady_clock::now(); }, limits);
        // Port 0 lets the system choose a free port, which Url reads back from the server. The
        // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(server->Listen({QHostAddress(QHostAddress::LocalHost), 0}));
        return *gateway;
    }

    // The server refers to the gateway and therefore goes first. Calling this twice does no harm,
    // as TearDown does after a test that closed by itself. The simulators stay, so a reopened
    // gateway meets the same modems with the messages they already hold.
    void Close() {
        server.reset();
        if (gateway) gateway->Stop();
        gateway.reset();
    }

    // Gives the device a simulator, starts it and returns once it is ready for a test's own
    // commands. Devices count from 1: device 1 uses the link "cello1" in the temporary directory
    // and slot 0 of modems.
    modemsim::ModemSimulator& ConnectDevice(int device) {
        const std::string link = dir.filePath(QStringLiteral("cello%1").arg(device)).toStdString();
        // Growing the vector moves only the pointers, so a simulator reference returned earlier
        // stays valid. Slots of devices not yet connected hold null.
        if (modems.size() < static_cast<std::size_t>(device))
            modems.resize(static_cast<std::size_t>(device));
        auto& modem = modems[static_cast<std::size_t>(device - 1)];
        // After a Close and Open the existing simulator is used again, which lets a test count
        // messages across the restart.
        if (!modem) modem = std::make_unique<modemsim::ModemSimulator>(link);
        // StartDevice gets only the number of the device, so the port must be in the settings
        // before the call.
        WriteSetting(settings_keys::Device(device).comPort, link);
        gateway->StartDevice(device);
        // Being connected is not enough: commands queued at the start may still be running. The
        // second wait lets the queue drain, so what a test triggers next does not mix with them.
        EXPECT_TRUE(WaitUntil([&] { return gateway->Device(device)->Connected(); }, 20000));
        EXPECT_TRUE(
            WaitUntil([&] { return gateway->Device(device)->CommandQueueCount() == 0; }, 10000));
        return *modem;
    }

    QString Url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server->Port()).arg(QLatin1String(path));
    }

    // Sends no token unless the caller puts one into the headers.
    HttpAnswer Get(const char* path, const Headers& headers = {}) {
        return Fetch(QStringLiteral("GET"), Url(path), headers);
    }

    // An empty token leaves the Authorization header out altogether, which is a different case
    // from a header with a wrong token.
    HttpAnswer PostSms(const QByteArray& body, const std::string& token = kToken) {
        Headers headers{{"Content-Type", "application/json"}};
        if (!token.empty()) headers["Authorization"] = "Bearer " + token;
        return Fetch(QStringLiteral("POST"), Url("/sms"), headers, body);
    }

    std::string LogText() const { return CallLogText(gateway->Log()); }

    // Members are destroyed in reverse order, so the directory outlives the gateway that works in
    // it and the simulators whose links lie there.
    QTemporaryDir dir;
    QuietHost host;
    // Indexed by device number minus one; a slot is null until ConnectDevice fills it.
    std::vector<std::unique_ptr<modemsim::ModemSimulator>> modems;
    std::unique_ptr<Gateway> gateway;
    // Declared after the gateway so that it is destroyed before it, even without Close.
    std::unique_ptr<StatusServer> server;
    // While true, the server of Open sees the time in now instead of the real clock.
    bool stopped = false;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

// Device 1..3 of a /health/ready answer; empty when the answer has none.
QJsonObject DeviceOf(const QJsonObject& health, int device) {
    // Device 2 is devices[1]. A missing or short array gives an empty object, so a poll simply
    // reads empty values and tries again.
    const QJsonArray devices = health.value(QStringLiteral("devices")).toArray();
    return devices.size() >= device ? devices[device - 1].toObject() : QJsonObject();
}

// Live answers while the loop runs; ready follows the devices: 503 with
// every device off, 200 once one is connected, each device's state named.
TEST_F(StatusEndpoint, HealthFollowsTheDevices) {
    Open();
    const HttpAnswer live = Get("/health/live");
    EXPECT_EQ(live.status, 200);
    EXPECT_EQ(JsonOf(live).value(QStringLiteral("status")).toString(), QStringLiteral("pass"));

    // No device has been started yet, so the gateway is alive but not ready.
    HttpAnswer ready = Get("/health/ready");
    EXPECT_EQ(ready.status, 503);
    QJsonObject health = JsonOf(ready);
    EXPECT_EQ(health.value(QStringLiteral("status")).toString(), QStringLiteral("fail"));
    EXPECT_EQ(health.value(QStringLiteral("list")).toString(), QStringLiteral("off"));
    ASSERT_EQ(health.value(QStringLiteral("devices")).toArray().size(), 3);
    for (const QJsonValue device : health.value(QStringLiteral("devices")).toArray())
        EXPECT_EQ(device.toObject().value(QStringLiteral("state")).toString(),
                  QStringLiteral("off"));

    // One connected device out of three is enough for a 200.
    ConnectDevice(1);
    ready = Get("/health/ready");
    EXPECT_EQ(ready.status, 200) << ready.body.toStdString();
    EXPECT_EQ(ready.Header("content-type"), "application/json");
    health = JsonOf(ready);
    EXPECT_EQ(health.value(QStringLiteral("status")).toString(), QStringLiteral("pass"));
    const QJsonObject first = DeviceOf(health, 1);
    EXPECT_EQ(first.value(QStringLiteral("device")).toInt(), 1);
    EXPECT_EQ(first.value(QStringLiteral("state")).toString(), QStringLiteral("ready"));
    EXPECT_EQ(first.value(QStringLiteral("port")).toString().toStdString(),
              gateway->Device(1)->ComPort());
    // Only the type is checked, so the test does not depend on the number the simulator reports.
    EXPECT_TRUE(first.value(QStringLiteral("imei")).isString());
    EXPECT_EQ(first.value(QStringLiteral("waiting_parts")).toInt(), 0);
    EXPECT_EQ(health.value(QStringLiteral("forward_waiting")).toInt(), 0);

    // Started on a port with nothing behind it: down, with the cause.
    WriteSetting(settings_keys::Device(2).comPort,
                 dir.filePath(QStringLiteral("none")).toStdString());
    gateway->StartDevice(2);
    // The failure to open the port shows only some time after the start, so the answer is polled.
    // State and cause must appear in the same answer.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QJsonObject second = DeviceOf(JsonOf(Get("/health/ready")), 2);
            return second.value(QStringLiteral("state")).toString() == QLatin1String("down") &&
                   !second.value(QStringLiteral("cause")).toString().isEmpty();
        },
        15000));
}

// Every metric family is there, with the counts of what happened.
TEST_F(StatusEndpoint, MetricsCountWhatHappened) {
    Open();
    auto& modem = ConnectDevice(1);
    ASSERT_TRUE(modem.incomingCall("+48601234567"));
    // The metrics are fetched once, without polling, so the test first waits until the call has
    // reached the log ("Dzwoni:" is the line of a ringing call).
    ASSERT_TRUE(WaitUntil([&] { return LogText().find("Dzwoni:") != std::string::npos; }, 15000));
    const HttpAnswer metrics = Get("/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string text = metrics.body.toStdString();
    // The line break closing each value keeps a 1 from matching a 10 or a 12. The rows with 0 show
    // that a counter is listed before anything has happened to it. Of the signal only the type
    // line is expected, so no reading is pinned down.
    for (const char* line :
         {"celloblip_device_up{device=\"1\"} 1\n", "celloblip_device_up{device=\"2\"} 0\n",
          "celloblip_device_state{device=\"1\",state=\"ready\"} 1\n",
          "celloblip_device_state{device=\"3\",state=\"off\"} 1\n",
          "celloblip_calls_total{device=\"1\"} 1\n",
          "celloblip_sms_received_total{device=\"1\"} 0\n",
          "celloblip_sms_sent_parts_total{device=\"2\"} 0\n",
          "celloblip_sms_send_failures_total{device=\"1\"} 0\n",
          "celloblip_device_reconnects_total{device=\"1\"} 0\n",
          "celloblip_outbox_waiting{kind=\"forward\"} 0\n",
          "celloblip_outbox_oldest_age_seconds 0\n",
          "celloblip_list_polls_total{result=\"ok\"} 0\n", "celloblip_api_sms_accepted_total 0\n",
          "# TYPE celloblip_signal_percent gauge\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// The page shows the devices and the log, the log's text escaped.
TEST_F(StatusEndpoint, PageShowsDevicesAndTheLog) {
    Open();
    ConnectDevice(1);
    // The note carries markup on purpose: the page must contain it escaped, and the search for the
    // raw "<b>znak" further down must find nothing.
    gateway->Note("<b>znak & co</b>");
    const HttpAnswer page = Get("/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
    const std::string html = page.body.toStdString();
    for (const char* part :
         {"<title>CelloBlip: stan bramki</title>", "http-equiv=\"refresh\"", "Cello1", "gotowe",
          "wyłączone", "Skrzynka nadawcza", "Lista SMS", "&lt;b&gt;znak &amp; co&lt;/b&gt;"})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    EXPECT_EQ(html.find("<b>znak"), std::string::npos);
    // Nothing from elsewhere.
    EXPECT_EQ(html.find("http://"), std::string::npos);
    EXPECT_EQ(html.find("https://"), std::string::npos);
}

// An unknown path is a 404, a known path with the wrong method a 405 whose Allow header names the
// methods that do work. "/sms" takes GET and POST, while a path below it such as "/sms/x" takes
// GET only.
TEST_F(StatusEndpoint, UnknownPathsAndMethods) {
    Open();
    EXPECT_EQ(Get("/nothing").status, 404);
    const HttpAnswer wrongMethod = Fetch(QStringLiteral("DELETE"), Url("/sms"));
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.Header("allow"), "GET, POST");
    EXPECT_EQ(Fetch(QStringLiteral("POST"), Url("/sms/x")).Header("allow"), "GET");
    EXPECT_EQ(Fetch(QStringLiteral("POST"), Url("/metrics")).status, 405);
}

// An SMS by the API goes out through the device, its outcome reaches the
// report script with its id, and the same id again sends nothing, also
// after a restart of the gateway.
TEST_F(StatusEndpoint, SmsIsSentOnceAcrossARestart) {
    // The loopback server stands in for the report script and answers "OK". Its address is in the
    // settings before the gateway starts.
    LoopbackHttpServer reports(Reply::Text("OK"));
    WriteSetting(settings_keys::kReportScript, reports.Url("/report.php"));
    Open();
    auto& modem = ConnectDevice(1);
    // The number is written with a blank and dashes: "+48 601-234-567" becomes +48601234567, which
    // the query of the report shows as %2B48601234567.
    const QByteArray body =
        R"({"id":"order-17","device":1,"number":"+48 601-234-567","text":"Kod: 1234 zażółć","polish":false})";
    const HttpAnswer first = PostSms(body);
    ASSERT_EQ(first.status, 202) << first.body.toStdString();
    const QJsonObject queued = JsonOf(first);
    EXPECT_EQ(queued.value(QStringLiteral("id")).toString(), QStringLiteral("order-17"));
    EXPECT_EQ(queued.value(QStringLiteral("status")).toString(), QStringLiteral("queued"));
    EXPECT_EQ(queued.value(QStringLiteral("parts")).toInt(), 1);
    ASSERT_TRUE(WaitUntil([&] { return modem.sentPdus().size() >= 1; }, 15000));
    // The report tells the outcome, so it follows the sending; the 202 above says only that the
    // message was queued.
    ASSERT_TRUE(reports.WaitForRequests(1, 15000));
    const std::string report = reports.Requests()[0].target;
    EXPECT_NE(report.find("smsid=order-17&status=sent&cello=1&nrtel=%2B48601234567"),
              std::string::npos)
        << report;

    // A repeated id is a success, not an error: 200 instead of 202, so a client unsure of its
    // first attempt can repeat it. Both counters staying at 1 shows that nothing was accepted or
    // sent a second time.
    const HttpAnswer again = PostSms(body);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(JsonOf(again).value(QStringLiteral("status")).toString(),
              QStringLiteral("duplicate"));
    EXPECT_EQ(gateway->Counters().Read(counter_names::kApiSmsAccepted), 1u);
    EXPECT_EQ(gateway->Counters().Read(counter_names::kSmsSentParts, 1), 1u);

    // The restart keeps the directory and the simulator, so the id must be remembered from what
    // the first gateway stored, and modem still refers to the same object.
    Close();
    Open();
    ConnectDevice(1);
    EXPECT_EQ(JsonOf(PostSms(body)).value(QStringLiteral("status")).toString(),
              QStringLiteral("duplicate"));
    // A new id after the restart goes.
    EXPECT_EQ(PostSms(R"({"id":"order-18","number":"601234567","text":"Drugi"})").status, 202);
    ASSERT_TRUE(WaitUntil([&] { return modem.sentPdus().size() >= 2; }, 15000));
    // One message from each id makes two. The wait above ends at two or more, so this exact count
    // is what would reveal a repeated order-17.
    EXPECT_EQ(modem.sentPdus().size(), 2u);
}

TEST_F(StatusEndpoint, LongTextIsQueuedInParts) {
    Open();
    auto& modem = ConnectDevice(1);
    // A single SMS holds 160 characters of the GSM alphabet, and each part of a joined one 153.
    // The 200 letters therefore split into 153 + 47, two parts.
    const QByteArray body = QByteArrayLiteral(R"({"id":"long-1","number":"601234567","text":")") +
                            QByteArray(200, 'a') + QByteArrayLiteral("\"}");
    const HttpAnswer answer = PostSms(body);
    ASSERT_EQ(answer.status, 202);
    EXPECT_EQ(JsonOf(answer).value(QStringLiteral("parts")).toInt(), 2);
    EXPECT_TRUE(WaitUntil([&] { return modem.sentPdus().size() >= 2; }, 15000))
        << modem.transcript();
}

// Each refusal with its status; the id of a refused request is not spent.
TEST_F(StatusEndpoint, SmsRequestsThatAreRefused) {
    // Nearly every refused request here uses the id "a", and the last line sends it once more in a
    // valid request. A 202 there, not a 200 for a duplicate, proves that no refusal used the id
    // up. The test makes about thirty requests, well below the hundred a second that one client
    // may send.
    Open();
    ConnectDevice(1);
    EXPECT_EQ(PostSms(R"({"id":"a","number":"601234567","text":"x"})", "").status, 401);
    const HttpAnswer wrong = PostSms(R"({"id":"a","number":"601234567","text":"x"})", "other");
    EXPECT_EQ(wrong.status, 401);
    // A 401 has to name the scheme the client should use.
    EXPECT_EQ(wrong.Header("www-authenticate"), "Bearer");

    // Each JSON object breaks one rule and is otherwise acceptable, so the reason must belong to
    // that rule. Values of the wrong type are refused, not converted: device "1", number 601234567
    // and polish 1 all fail. A valid_until without a time zone fails too, and with a proper one it
    // still may not stand beside ttl.
    const struct {
        const char* body;
        const char* reason;
    } bad[] = {
        {"{", "body is not JSON"},
        {"[1]", "not a JSON object"},
        {R"({"number":"601234567","text":"x"})", "id must be"},
        {R"({"id":"","number":"601234567","text":"x"})", "id must be"},
        {R"({"id":"a b","number":"601234567","text":"x"})", "id must be"},
        {R"({"id":"a;b","number":"601234567","text":"x"})", "id must be"},
        {R"({"id":"a","device":4,"number":"601234567","text":"x"})", "device must be"},
        {R"({"id":"a","device":1.5,"number":"601234567","text":"x"})", "device must be"},
        {R"({"id":"a","device":"1","number":"601234567","text":"x"})", "device must be"},
        {R"({"id":"a","number":"60a234567","text":"x"})", "number must be"},
        {R"({"id":"a","number":"12","text":"x"})", "number must be"},
        {R"({"id":"a","number":601234567,"text":"x"})", "number must be a string"},
        {R"({"id":"a","number":"601234567","text":"  "})", "text must not be empty"},
        {R"({"id":"a","number":"601234567"})", "text must be a string"},
        {R"({"id":"a","number":"601234567","text":"x","flash":"yes"})", "flash must be"},
        {R"({"id":"a","number":"601234567","text":"x","polish":1})", "polish must be"},
        {R"({"id":"a","number":"601234567","text":"x","sender":"me"})", "unknown field"},
        {R"({"id":"a","number":"601234567","text":"x","ttl":0})", "ttl must be"},
        {R"({"id":"a","number":"601234567","text":"x","ttl":2592001})", "ttl must be"},
        {R"({"id":"a","number":"601234567","text":"x","ttl":"60"})", "ttl must be"},
        {R"({"id":"a","number":"601234567","text":"x","valid_until":"2026-12-18T18:00:00"})",
         "valid_until must be"},
        {R"({"id":"a","number":"601234567","text":"x","ttl":5,"valid_until":"2026-12-18T18:00:00Z"})",
         "not both"},
        {R"({"id":"a","number":"601234567","text":"x","priority":"urgent"})", "priority must be"},
        {R"({"id":"a","number":"601234567","text":"x","send_at":"tomorrow"})", "send_at must be"},
    };
    for (const auto& row : bad) {
        const HttpAnswer answer = PostSms(row.body);
        EXPECT_EQ(answer.status, 400) << row.body;
        // The status alone would also be 400 if some other field were at fault, so the reason is
        // compared by a fragment of its text.
        EXPECT_NE(JsonOf(answer)
                      .value(QStringLiteral("reason"))
                      .toString()
                      .toStdString()
                      .find(row.reason),
                  std::string::npos)
            << row.body << " -> " << answer.body.toStdString();
    }
    // Made only of allowed characters, so its length of 65 is the one thing wrong with it.
    const std::string id65(65, 'i');
    EXPECT_EQ(PostSms(QByteArray::fromStdString(R"({"id":")" + id65 +
                                                R"(","number":"601234567","text":"x"})"))
                  .status,
              400);
    // The text alone is 71680 bytes. Size has its own status, 413, apart from the 400 of a faulty
    // field.
    const QByteArray huge = QByteArrayLiteral(R"({"id":"big","number":"601234567","text":")") +
                            QByteArray(70 * 1024, 'a') + QByteArrayLiteral("\"}");
    EXPECT_EQ(PostSms(huge).status, 413);

    // Device 2 is not started: 503, and the id stays free.
    const HttpAnswer offDevice =
        PostSms(R"({"id":"a","device":2,"number":"601234567","text":"x"})");
    // The request itself is valid, hence a 503 and not a 400: the same body may succeed once the
    // device has been started.
    EXPECT_EQ(offDevice.status, 503);
    EXPECT_NE(offDevice.body.indexOf("device 2 is not started"), -1);
    EXPECT_EQ(PostSms(R"({"id":"a","device":1,"number":"601234567","text":"x"})").status, 202);
}

// With no token configured there is nothing a client could present, so the answer is 403 with or
// without a header, not a 401 asking for credentials. The health check is unaffected.
TEST_F(StatusEndpoint, WithoutATokenTheApiIsOff) {
    Open("");
    EXPECT_EQ(PostSms(R"({"id":"a","number":"601234567","text":"x"})").status, 403);
    EXPECT_EQ(PostSms(R"({"id":"a","number":"601234567","text":"x"})", "").status, 403);
    EXPECT_EQ(Get("/health/live").status, 200);
}

// A hundred requests in a second from one client are answered; the next one
// in the same second is not, until the second has passed. The health checks
// are never refused, a wrong token is refused before it counts, and another
// client has a hundred of its own.
TEST_F(StatusEndpoint, MoreThanAHundredRequestsASecondFromOneClientAreRefused) {
    Open();
    // With the clock frozen all requests fall into the same second, however long they really take.
    // Otherwise a slow machine could spread them over two seconds and the limit would not be
    // reached.
    stopped = true;
    for (std::size_t i = 0; i < kStatusRequestsPerSecond; ++i)
        ASSERT_EQ(Get("/metrics").status, 200) << i;
    EXPECT_EQ(Get("/metrics").status, 429);
    EXPECT_EQ(PostSms(R"({"id":"a","number":"601234567","text":"x"})").status, 429);
    // The token is checked before the rate, so this is a 401 although the client has used up its
    // hundred.
    EXPECT_EQ(PostSms(R"({"id":"a","number":"601234567","text":"x"})", "wrong").status, 401);
    EXPECT_EQ(Get("/health/live").status, 200);
    // The 503 comes from having no device started, not from the rate; a refusal would read 429.
    EXPECT_EQ(Get("/health/ready").status, 503);
    RawClient other;
    ASSERT_TRUE(other.Connect(server->Port(), QHostAddress(QStringLiteral("127.0.0.2"))));
    other.Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(other.WaitForAnswers(1, 5000));
    EXPECT_EQ(other.Statuses(), std::vector<int>{200});
    // Moving the frozen clock by exactly one second is enough to free the client again.
    now += std::chrono::seconds(1);
    EXPECT_EQ(Get("/metrics").status, 200);
}

// What a client sends is judged from its head: a body too large or without
// the token is refused before a byte of it is read, and the answer reaches
// the client although it keeps sending.
TEST_F(StatusEndpoint, SizeAndTokenAreCheckedBeforeTheBody) {
    Open();
    // The order of the checks shows in the first two rows: both bodies are also too large, yet the
    // missing or wrong token decides. With a valid token, 65537 bytes, one more than 64 KiB, gives
    // 413, and a body without a stated length gives 411. The head of 17 KiB is over its own bound.
    const struct {
        const char* name;
        QByteArray head;
        int status;
    } rows[] = {
        {"NoToken400MiB", "POST /sms HTTP/1.1\r\nHost: x\r\nContent-Length: 419430400\r\n\r\n",
         401},
        {"WrongToken",
         "POST /sms HTTP/1.1\r\nAuthorization: Bearer nope\r\nContent-Length: 100000\r\n\r\n", 401},
        {"TokenButTooLarge",
         QByteArray("POST /sms HTTP/1.1\r\nAuthorization: Bearer ") + kToken +
             "\r\nContent-Length: 65537\r\n\r\n",
         413},
        {"Chunked",
         QByteArray("POST /sms HTTP/1.1\r\nAuthorization: Bearer ") + kToken +
             "\r\nTransfer-Encoding: chunked\r\n\r\n",
         411},
        {"HeadPast16KB", "GET / HTTP/1.1\r\nX: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n", 431},
        {"NotHttp", "HELLO\r\n\r\n", 400},
    };
    // The client sends 8 times 64 KiB after the head without waiting for an answer. Closing a
    // socket with unread input can reset the connection and lose the answer on its way, so
    // receiving the status is checked as well as the close that follows.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient client;
        ASSERT_TRUE(client.Connect(server->Port()));
        client.Send(row.head);
        // A client that goes on sending its body still reads the answer.
        for (int i = 0; i < 8; ++i)
            client.Send(QByteArray(64 * 1024, 'x'));
        ASSERT_TRUE(client.WaitForAnswers(1, 5000)) << client.Received().left(200).toStdString();
        EXPECT_EQ(client.Statuses().front(), row.status);
        EXPECT_TRUE(client.WaitForClose(5000));
    }
}

// HTTP/1.0 and "Connection: close" end the connection after the answer, as
// PHP's file_get_contents waits for; HTTP/1.1 keeps it for the next
// requests, pipelined ones answered in order, up to the bound per connection.
TEST_F(StatusEndpoint, ConnectionsEndWhenTheClientAsksOrAtTheirBound) {
    // Three requests per connection make the bound reachable: the last row sends four and gets
    // three answers.
    HttpLimits limits;
    limits.maxRequests = 3;
    Open(kToken, limits);
    const struct {
        const char* name;
        QByteArray requests;
        std::vector<int> statuses;
        bool closed;
    } rows[] = {
        {"Http10", "GET /health/live HTTP/1.0\r\n\r\n", {200}, true},
        {"ConnectionClose", "GET /health/live HTTP/1.1\r\nConnection: close\r\n\r\n", {200}, true},
        {"KeepAlivePipelined",
         "GET /health/live HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\n\r\n",
         {200, 404},
         false},
        {"BoundPerConnection",
         "GET /health/live HTTP/1.1\r\n\r\nGET /health/live HTTP/1.1\r\n\r\n"
         "GET /health/live HTTP/1.1\r\n\r\nGET /health/live HTTP/1.1\r\n\r\n",
         {200, 200, 200},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient client;
        ASSERT_TRUE(client.Connect(server->Port()));
        // The requests of a row leave in one write, so the later ones arrive before the first has
        // been answered.
        client.Send(row.requests);
        ASSERT_TRUE(client.WaitForAnswers(static_cast<int>(row.statuses.size()), 5000));
        // A connection expected to stay open is watched for 300 ms only, as waiting for something
        // not to happen costs the full time. The statuses are compared after this wait, so an
        // answer too many would be noticed.
        EXPECT_EQ(client.WaitForClose(row.closed ? 5000 : 300), row.closed);
        EXPECT_EQ(client.Statuses(), row.statuses);
    }
}

// A client that sends nothing or too slowly is closed at the time limit; at
// the bound of connections the one that waited longest makes room, so a
// crowd of idle clients never keeps a health check out.
TEST_F(StatusEndpoint, IdleSlowAndTooManyConnectionsAreClosed) {
    HttpLimits limits;
    // Short enough to test, yet far below what the slow client needs: its request has 29 bytes and
    // goes out at one byte per 100 ms, about 2.9 seconds.
    limits.requestTime = std::chrono::milliseconds(600);
    Open(kToken, limits);
    RawClient idle;
    RawClient slow;
    ASSERT_TRUE(idle.Connect(server->Port()));
    ASSERT_TRUE(slow.Connect(server->Port()));
    const QByteArray request = "GET /health/live HTTP/1.1\r\n\r\n";
    // The limit covers the whole request, not the gap between bytes. A timer restarted by each
    // byte would never run out here. The loop ends early once the server has closed the
    // connection.
    for (qsizetype i = 0; i < request.size() && !slow.Closed(); ++i) {
        slow.Send(request.mid(i, 1));
        // The condition never holds, so this is a plain pause of 100 ms.
        WaitUntil([] { return false; }, 100);
    }
    EXPECT_TRUE(idle.WaitForClose(2000));
    EXPECT_TRUE(slow.WaitForClose(2000));
    // The connection ended before the request was complete, so no status line came.
    EXPECT_TRUE(slow.Statuses().empty());

    // The clients are held by pointer because a socket object cannot be moved, and they stay in
    // the vector so that any closing is done by the server.
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (std::size_t i = 0; i < kStatusMaxConnections * 2; ++i) {
        crowd.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(crowd.back()->Connect(server->Port()));
    }
    WaitUntil([&] { return server->Connections() <= kStatusMaxConnections; }, 2000);
    EXPECT_LE(server->Connections(), kStatusMaxConnections);
    // This request needs a connection of its own while the crowd is still held, and must be let in
    // all the same.
    EXPECT_EQ(Get("/health/live").status, 200);
    EXPECT_TRUE(crowd.front()->WaitForClose(2000)) << "the oldest made room";
}

// The token is the text of the setting, compared as the UTF-8 a client
// sends.
TEST_F(StatusEndpoint, ATokenWithPolishLettersMatchesItsUtf8) {
    Open();
    ConnectDevice(1);
    // Open hands its token to the server directly. Only StartStatusEndpoint reads it from the
    // settings, so the first server is replaced by one started that way.
    server.reset();
    WriteSetting(settings_keys::kStatusListen, "127.0.0.1:" + std::to_string(FreePort()));
    // The setting holds the text in code page 1250, while the header carries UTF-8. The same
    // letters have different bytes in the two, so the endpoint must convert before it compares.
    WriteSetting(settings_keys::kApiToken, Utf8ToCp1250("zażółć-gęślą"));
    server = StartStatusEndpoint(*gateway);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(PostSms(R"({"id":"pl","number":"601234567","text":"x"})", "zażółć-gęślą").status,
              202);
    // The bytes as stored in the setting are not accepted; only their UTF-8 form is.
    EXPECT_EQ(
        PostSms(R"({"id":"pl2","number":"601234567","text":"x"})", Utf8ToCp1250("zażółć-gęślą"))
            .status,
        401);
}

// The settings decide whether and where it listens; a refusal says why in
// the call log.
TEST_F(StatusEndpoint, SettingsStartOrRefuseTheEndpoint) {
    Open();
    server.reset();
    EXPECT_EQ(StartStatusEndpoint(*gateway), nullptr); // empty: off, silently
    // The count is taken after the silent case, so each row below can be held to exactly one new
    // line.
    const std::size_t lines = gateway->Log().Entries().size();

    const struct {
        const char* listen;
        const char* token;
        bool starts;
        const char* logged;
    } rows[] = {
        {"127.0.0.1:0x", "", false, "Punkt stanu wyłączony: status_listen"},
        {"nonsense", "", false, "Punkt stanu wyłączony: status_listen"},
        {"example.com:8089", "", false, "Punkt stanu wyłączony: status_listen"},
        {"0.0.0.0:8089", "", false, "nie jest adresem lokalnym, a api_token jest pusty"},
        {"127.0.0.1:%1", "", true, "Punkt stanu: http://127.0.0.1:%1/"},
        {"[::1]:%1", "", true, "Punkt stanu: http://[::1]:%1/"},
        {"0.0.0.0:%1", "t", true, "Punkt stanu: http://0.0.0.0:%1/"},
    };
    std::size_t seen = lines;
    for (const auto& row : rows) {
        const std::string port = std::to_string(FreePort());
        // Used for the setting and for the expected log text alike, so both name the same port.
        // With 40123, "[::1]:%1" becomes "[::1]:40123"; a text without the mark comes back
        // unchanged.
        const auto withPort = [&](std::string text) {
            if (const std::size_t at = text.find("%1"); at != std::string::npos)
                text.replace(at, 2, port);
            return text;
        };
        WriteSetting(settings_keys::kStatusListen, withPort(row.listen));
        // Clearing matters as much as writing, or a token left from an earlier row would let an
        // address start that needs one.
        if (*row.token)
            WriteSetting(settings_keys::kApiToken, row.token);
        else
            ClearSetting(settings_keys::kApiToken);
        // Lives for one turn of the loop, so a started server is gone before the next row begins.
        const std::unique_ptr<StatusServer> started = StartStatusEndpoint(*gateway);
        EXPECT_EQ(started != nullptr, row.starts) << row.listen;
        // A start and a refusal each write one line. Checking the count first makes sure that the
        // last entry belongs to this row.
        ASSERT_EQ(gateway->Log().Entries().size(), seen + 1) << row.listen;
        // The log keeps its text in code page 1250, and the expected strings are UTF-8.
        EXPECT_NE(Cp1250ToUtf8(gateway->Log().Entries().back().text).find(withPort(row.logged)),
                  std::string::npos)
            << Cp1250ToUtf8(gateway->Log().Entries().back().text);
        seen = gateway->Log().Entries().size();
    }
}

// Off the loopback the metrics and the page want the token; the health
// checks do not.
TEST_F(StatusEndpoint, OffTheLoopbackOnlyHealthGoesWithoutTheToken) {
    Open();
    server = std::make_unique<StatusServer>(*gateway, kToken);
    ASSERT_TRUE(server->Listen({QHostAddress(QHostAddress::Any), 0}));
    EXPECT_EQ(Get("/metrics").status, 401);
    EXPECT_EQ(Get("/").status, 401);
    EXPECT_EQ(Get("/metrics", {{"Authorization", std::string("Bearer ") + kToken}}).status, 200);
    // The name of the scheme may be in upper or lower case, but it must be Bearer: the right token
    // under Basic is refused.
    EXPECT_EQ(Get("/metrics", {{"Authorization", std::string("bearer ") + kToken}}).status, 200);
    EXPECT_EQ(Get("/metrics", {{"Authorization", std::string("Basic ") + kToken}}).status, 401);
    EXPECT_EQ(Get("/health/live").status, 200);
    // Again the 503 of a gateway without a started device; a demand for the token would be a 401.
    EXPECT_EQ(Get("/health/ready").status, 503);
}

} // namespace
} // namespace celloblip::test
