// The real program's endpoint against the clients it meets outside, headless
// as a service runs it with the service's 1,024 descriptors: PHP's
// file_get_contents, a 400 MiB body, crowds of idle and slow connections,
// an unauthenticated flood and oversized headers. Throughout, memory and
// descriptors stay bounded, /health/live answers and a device reconnects.
#include "gateway_rig.h"
#include "http_fetch.h"
#include "process_probe.h"
#include "test_environment.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <vector>

namespace celloblip::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kToken = "token-of-the-shop-0123456789";

int Descriptors(qint64 pid) {
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                .entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries)
                                .size());
}

class HostileClients : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The test holds thousands of connections itself.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        rig_ = std::make_unique<GatewayRig>();
        port_ = FreePort();
        ASSERT_TRUE(rig_->StartHeadless(
            {{QStringLiteral("status_listen"), QStringLiteral("127.0.0.1:%1").arg(port_)},
             {QStringLiteral("api_token"), QString::fromLatin1(kToken)}}));
        ASSERT_TRUE(rig_->WaitForDevicesReady(30000));
        // What a service unit without LimitNOFILE gives it.
        const rlimit serviceLimit{1024, 1024};
        ASSERT_EQ(prlimit(static_cast<pid_t>(rig_->Pid()), RLIMIT_NOFILE, &serviceLimit, nullptr),
                  0);
        startKb_ = StatusKb(rig_->Pid(), "VmRSS:");
        startFds_ = Descriptors(rig_->Pid());
    }
    static void TearDownTestSuite() { rig_.reset(); }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "program output:\n" << rig_->Output().join('\n').toStdString() << '\n';
    }

    static QString Url(const char* path) {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path));
    }
    // /health/live answers within a second.
    static bool LiveAnswers() {
        const auto start = Clock::now();
        return Fetch(QStringLiteral("GET"), Url("/health/live"), {}, {}, 1000).status == 200 &&
               Clock::now() - start < 1s;
    }
    // Memory and descriptors are within their bounds now.
    static void ExpectBounded(const char* after) {
        const long kb = StatusKb(rig_->Pid(), "VmRSS:");
        peakKb_ = std::max(peakKb_, kb);
        peakFds_ = std::max(peakFds_, Descriptors(rig_->Pid()));
        if (!kSanitizerBuild) {
            EXPECT_LT(kb - startKb_, 16 * 1024)
                << after << ": " << startKb_ << " -> " << kb << " kB";
        }
        EXPECT_LE(peakFds_, startFds_ + 64 + 8) << after;
    }
    // Device 2 unplugged and plugged in again comes back.
    static bool DeviceReconnects() {
        modemsim::ModemSimulator& modem = rig_->Device(2);
        const std::size_t setUps = modem.commandCount("AT+CMGL");
        modem.unplug();
        WaitUntil([] { return false; }, 1000);
        modem.replug();
        return WaitUntil([&] { return modem.commandCount("AT+CMGL") > setUps; }, 30000);
    }

    static inline std::unique_ptr<GatewayRig> rig_;
    static inline quint16 port_ = 0;
    static inline long startKb_ = 0;
    static inline long peakKb_ = 0;
    static inline int startFds_ = 0;
    static inline int peakFds_ = 0;
};

// PHP's usual call: HTTP/1.0, "Connection: close", and it waits for the
// connection to end, not for the length of the answer.
TEST_F(HostileClients, PhpFileGetContentsGetsEachAnswerAtOnce) {
    const QString php = QStandardPaths::findExecutable(QStringLiteral("php"));
    if (php.isEmpty()) GTEST_SKIP() << "php not found (Debian's php-cli package)";
    const QString script = QStringLiteral(R"php(
$base = $argv[1];
$t = microtime(true);
$live = file_get_contents("$base/health/live");
printf("live %.3f %s\n", microtime(true) - $t, $live);
$t = microtime(true);
$context = stream_context_create(['http' => ['method' => 'POST', 'ignore_errors' => true,
    'header' => "Authorization: Bearer %1\r\nContent-Type: application/json\r\n",
    'content' => '{"id":"php-1","device":1,"number":"+48601000222","text":"Z PHP"}']]);
$sms = file_get_contents("$base/sms", false, $context);
printf("sms %.3f %s %s\n", microtime(true) - $t, $http_response_header[0], $sms);
)php")
                               .arg(QLatin1String(kToken));
    QProcess run;
    run.start(php,
              {QStringLiteral("-r"), script, QStringLiteral("http://127.0.0.1:%1").arg(port_)});
    ASSERT_TRUE(WaitUntil([&] { return run.state() == QProcess::NotRunning; }, 10000));
    const QStringList lines = QString::fromUtf8(run.readAllStandardOutput()).split('\n');
    ASSERT_GE(lines.size(), 2) << run.readAllStandardError().toStdString();
    std::cout << lines.join('\n').toStdString() << '\n';
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("live 0.")) &&
                lines[0].endsWith(QLatin1String(R"({"status":"pass"})")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("sms 0.")) &&
                lines[1].contains(QLatin1String("202")) &&
                lines[1].contains(QLatin1String("queued")))
        << lines[1].toStdString();
}

// 400 MiB without the token: "401" before the body is read, and nothing of
// it kept.
TEST_F(HostileClients, AHugeBodyWithoutTheTokenIsRefusedBeforeItIsRead) {
    RawClient client;
    ASSERT_TRUE(client.Connect(port_));
    constexpr qint64 kTotal = 400LL * 1024 * 1024;
    client.Send("POST /sms HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                QByteArray::number(kTotal) + "\r\n\r\n");
    const QByteArray chunk(1024 * 1024, 'a');
    qint64 sent = 0;
    const auto start = Clock::now();
    while (sent < kTotal && client.Statuses().empty() && !client.Closed() &&
           Clock::now() - start < 20s) {
        if (client.Pending() < 4 * chunk.size() && client.Send(chunk)) sent += chunk.size();
        WaitUntil([] { return false; }, 1);
    }
    ASSERT_TRUE(client.WaitForAnswers(1, 5000));
    EXPECT_EQ(client.Statuses().front(), 401);
    EXPECT_LT(sent, kTotal) << "answered before the body was all there";
    EXPECT_TRUE(client.WaitForClose(5000));
    ExpectBounded("a 400 MiB body");
    EXPECT_TRUE(LiveAnswers());
}

// 2,000 idle connections, then 200 that send a byte now and then: the
// endpoint holds at most its bound, the oldest make room, the slow ones are
// closed at the time limit; the health check answers and a device
// reconnects meanwhile.
TEST_F(HostileClients, CrowdsOfIdleAndSlowConnectionsKeepNoOneOut) {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(idle.back()->Connect(port_)) << i;
    }
    EXPECT_TRUE(LiveAnswers());
    ExpectBounded("2,000 idle connections");
    EXPECT_TRUE(DeviceReconnects());
    EXPECT_TRUE(LiveAnswers());
    idle.clear();

    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(slow.back()->Connect(port_)) << i;
    }
    const QByteArray head = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    const auto start = Clock::now();
    for (int step = 0; Clock::now() - start < 12s; ++step) {
        for (auto& client : slow)
            client->Send(head.mid(step % head.size(), 1));
        WaitUntil([] { return false; }, 500);
        if (step % 6 == 0) {
            EXPECT_TRUE(LiveAnswers()) << "step " << step;
        }
    }
    ExpectBounded("200 slow connections");
    for (auto& client : slow)
        EXPECT_TRUE(client->WaitForClose(100)) << "a slow client is closed at the time limit";
    EXPECT_TRUE(std::all_of(slow.begin(), slow.end(),
                            [](auto& client) { return client->Statuses().empty(); }));
}

// A flood without the token and heads past 16 KB: refused each, the health
// checks and the scrape of the metrics answered every time.
TEST_F(HostileClients, AnUnauthenticatedFloodAndOversizedHeadsStarveNoOne) {
    const QByteArray unauthorized = "POST /sms HTTP/1.1\r\nAuthorization: Bearer wrong\r\n"
                                    "Content-Length: 0\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 8; ++i) {
        flood.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(flood.back()->Connect(port_));
    }
    int checks = 0;
    int healthAnswered = 0;
    int scrapesAnswered = 0;
    const auto start = Clock::now();
    for (int round = 0; Clock::now() - start < 3s; ++round) {
        // About 500 a second, a few per connection (its bound is 100).
        for (auto& client : flood)
            if (client->Closed()) {
                client = std::make_unique<RawClient>();
                client->Connect(port_);
            } else {
                client->Send(unauthorized);
            }
        WaitUntil([] { return false; }, 15);
        if (round % 10 == 0) {
            ++checks;
            healthAnswered += LiveAnswers() ? 1 : 0;
            scrapesAnswered +=
                Fetch(QStringLiteral("GET"), Url("/metrics"), {}, {}, 1000).status == 200 ? 1 : 0;
        }
    }
    std::size_t refused = 0;
    for (auto& client : flood)
        for (const int status : client->Statuses())
            refused += status == 401 ? 1 : 0;
    EXPECT_GT(refused, 500u);
    EXPECT_GE(checks, 5);
    EXPECT_EQ(healthAnswered, checks);
    EXPECT_EQ(scrapesAnswered, checks);

    RawClient big;
    ASSERT_TRUE(big.Connect(port_));
    big.Send("GET /metrics HTTP/1.1\r\nX-Big: " + QByteArray(20 * 1024, 'h') + "\r\n\r\n");
    ASSERT_TRUE(big.WaitForAnswers(1, 5000));
    EXPECT_EQ(big.Statuses().front(), 431);
    ExpectBounded("a flood and oversized heads");
    EXPECT_TRUE(LiveAnswers());
    std::cout << "endpoint: resident size " << startKb_ << " kB at the start, at most " << peakKb_
              << " kB; descriptors " << startFds_ << " at the start, at most " << peakFds_ << '\n';
}

} // namespace
} // namespace celloblip::test
