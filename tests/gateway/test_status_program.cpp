// The real program seen from outside, headless as a service runs it: its
// endpoint over HTTP (the metrics checked by promtool, the page drawn by
// headless Chromium), an SMS sent by the API once across a restart, every
// script request signed, and systemd's notifications read from a socket of
// this test's own.
#include "gateway_rig.h"
#include "http_fetch.h"
#include "process_probe.h"
#include "wait_until.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <iostream>

namespace celloblip::test {
namespace {

constexpr const char* kToken = "token-of-the-shop-0123456789";
constexpr const char* kSecret = "secret-of-the-scripts-0123456789";

// A free loopback port, as far as anyone can tell before it is taken.
// The socket systemd would listen on: what the program sends arrives here.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : path_(path.toStdString()) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
        bound_ =
            fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Bound() const { return bound_; }
    const std::string& Path() const { return path_; }
    /// Every message so far, oldest first.
    const std::vector<std::string>& Messages() {
        char buffer[4096];
        for (;;) {
            const ssize_t size = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (size <= 0) break;
            messages_.emplace_back(buffer, static_cast<std::size_t>(size));
        }
        return messages_;
    }
    std::size_t Count(const std::string& part) {
        std::size_t count = 0;
        for (const std::string& message : Messages())
            count += message.find(part) != std::string::npos;
        return count;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::vector<std::string> messages_;
};

class StatusProgram : public testing::Test {
protected:
    static void SetUpTestSuite() {
        socketFolder_ = std::make_unique<QTemporaryDir>();
        notify_ = std::make_unique<NotifySocket>(socketFolder_->filePath(QStringLiteral("notify")));
        ASSERT_TRUE(notify_->Bound());
        // The program finds them as systemd would set them for the unit.
        qputenv("NOTIFY_SOCKET", QByteArray::fromStdString(notify_->Path()));
        qputenv("WATCHDOG_USEC", "2000000");
        rig_ = std::make_unique<GatewayRig>();
        port_ = FreePort();
        ASSERT_TRUE(StartProgram());
    }
    static void TearDownTestSuite() {
        rig_.reset();
        notify_.reset();
        socketFolder_.reset();
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
    }
    static bool StartProgram() {
        const bool started = rig_->StartHeadless(
            {{QStringLiteral("status_listen"), QStringLiteral("127.0.0.1:%1").arg(port_)},
             {QStringLiteral("api_token"), QString::fromLatin1(kToken)},
             {QStringLiteral("request_secret"), QString::fromLatin1(kSecret)},
             {QStringLiteral("list_poll_s"), QStringLiteral("1")}});
        return started && rig_->WaitForDevicesReady(30000);
    }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "program output:\n" << rig_->Output().join('\n').toStdString() << '\n';
    }
    static QString Url(const char* path) {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path));
    }
    static HttpAnswer PostSms(const QByteArray& body) {
        return Fetch(QStringLiteral("POST"), Url("/sms"),
                     {{"Authorization", std::string("Bearer ") + kToken},
                      {"Content-Type", "application/json"}},
                     body);
    }

    static std::unique_ptr<QTemporaryDir> socketFolder_;
    static std::unique_ptr<NotifySocket> notify_;
    static std::unique_ptr<GatewayRig> rig_;
    static quint16 port_;
};

std::unique_ptr<QTemporaryDir> StatusProgram::socketFolder_;
std::unique_ptr<NotifySocket> StatusProgram::notify_;
std::unique_ptr<GatewayRig> StatusProgram::rig_;
quint16 StatusProgram::port_ = 0;

TEST_F(StatusProgram, TellsSystemdItIsReadyAliveAndHowItIs) {
    ASSERT_TRUE(WaitUntil([] { return notify_->Count("READY=1") == 1; }, 10000));
    EXPECT_TRUE(notify_->Messages().front().find("READY=1") != std::string::npos);
    // Half the watchdog's two seconds apart, from the main loop.
    EXPECT_TRUE(WaitUntil([] { return notify_->Count("WATCHDOG=1") >= 2; }, 10000));
    EXPECT_TRUE(WaitUntil(
        [] {
            return notify_->Count("STATUS=3/3 devices ready, 0 SMS parts "
                                  "waiting, 0 forwards waiting") >= 1;
        },
        15000));
    for (const std::string& message : notify_->Messages())
        EXPECT_EQ(message.find('\0'), std::string::npos);
}

TEST_F(StatusProgram, HealthAndMetricsPassPromtool) {
    const HttpAnswer ready = Fetch(QStringLiteral("GET"), Url("/health/ready"));
    ASSERT_EQ(ready.status, 200) << ready.body.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(ready.body).object().value(QStringLiteral("list")).toString(),
              QStringLiteral("ok"));
    const HttpAnswer metrics = Fetch(QStringLiteral("GET"), Url("/metrics"));
    ASSERT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.indexOf("celloblip_device_up{device=\"3\"} 1"), -1);
    for (const char* family : {"celloblip_build_info{version=", "process_resident_memory_bytes ",
                               "process_open_fds ", "celloblip_device_info{device=\"1\"",
                               "celloblip_script_last_success_timestamp_seconds{script=\"list\"}"})
        EXPECT_NE(metrics.body.indexOf(family), -1) << family;

    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        GTEST_SKIP() << "promtool not found (Debian's prometheus package): the metrics were not "
                        "checked by it";
    QProcess check;
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(check.waitForStarted(10000));
    check.write(metrics.body);
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString() << "\n"
                                   << metrics.body.toStdString();
    // Lint remarks (e.g. a missing unit) would be printed; there are none.
    EXPECT_TRUE(check.readAllStandardError().trimmed().isEmpty());
}

// The page as a person sees it: headless Chromium draws it on a desktop and
// on a phone's width (the pictures of the README: docs/images).
TEST_F(StatusProgram, PageIsDrawnByABrowser) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium not found (Debian's chromium package): the page was not drawn";
    const struct {
        const char* size;
        const char* file;
    } screens[] = {{"1280,900", "status_page.png"}, {"390,844", "status_page_phone.png"}};
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.file);
        const QString picture = QDir::current().absoluteFilePath(QString::fromLatin1(screen.file));
        QFile::remove(picture);
        QTemporaryDir profile;
        QProcess browser;
        browser.start(chromium,
                      {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                       QStringLiteral("--disable-gpu"), QStringLiteral("--hide-scrollbars"),
                       QStringLiteral("--user-data-dir=") + profile.path(),
                       QStringLiteral("--window-size=") + QString::fromLatin1(screen.size),
                       QStringLiteral("--screenshot=") + picture, Url("/")});
        ASSERT_TRUE(browser.waitForFinished(90000)) << browser.readAllStandardError().toStdString();
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << browser.readAllStandardError().toStdString();
        EXPECT_TRUE(file.read(8).startsWith("\x89PNG"));
        EXPECT_GT(file.size(), 10000);
        std::cout << "status page drawn to " << picture.toStdString() << '\n';
    }
}

// Every request the scripts got carries a valid signature.
TEST_F(StatusProgram, EveryScriptRequestIsSigned) {
    rig_->Device(1).incomingCall("+48601000111");
    ASSERT_TRUE(WaitUntil([] { return !rig_->ScriptCalls(demo::kBlipPath).empty(); }, 20000));
    ASSERT_TRUE(WaitUntil([] { return rig_->ListPolls() >= 2; }, 20000));
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    for (const ScriptCall& call : rig_->ScriptCalls())
        EXPECT_TRUE(LoopbackHttpServer::SignatureValid(call.target, kSecret, now)) << call.target;
}

// An SMS by the API leaves the device once; after a restart of the program
// its id is still known.
TEST_F(StatusProgram, ApiSmsGoesOnceAcrossARestart) {
    modemsim::ModemSimulator& modem = rig_->Device(2);
    const std::size_t before = modem.sentPdus().size();
    const QByteArray body =
        R"({"id":"shop-77","device":2,"number":"+48602000222","text":"Kod 4711"})";
    const HttpAnswer first = PostSms(body);
    ASSERT_EQ(first.status, 202) << first.body.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return modem.sentPdus().size() == before + 1; }, 20000));
    // The part's outcome is in (counted on the main thread) before the stop.
    ASSERT_TRUE(WaitUntil(
        [] {
            return Fetch(QStringLiteral("GET"), Url("/metrics"))
                       .body.indexOf("celloblip_sms_sent_parts_total{device=\"2\"} 1\n") >= 0;
        },
        20000));
    ASSERT_EQ(rig_->Terminate(), 0);
    ASSERT_TRUE(StartProgram());
    const HttpAnswer again = PostSms(body);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(
        QJsonDocument::fromJson(again.body).object().value(QStringLiteral("status")).toString(),
        QStringLiteral("duplicate"));
    EXPECT_EQ(modem.sentPdus().size(), before + 1);
}

} // namespace
} // namespace celloblip::test
