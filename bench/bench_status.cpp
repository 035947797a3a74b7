// The local endpoint of the real program (headless, three simulated devices,
// the loopback scripts):
//   metrics:  GET /metrics answered, from the request's start to the whole
//             answer, on a kept connection (aim under 1 ms)
//   api:      POST /sms sent -> "AT+CMGS" read by the device (aim 50 ms median)
//   memory:   resident memory of the idle program with the endpoint off and
//             on (aim: off within 1 MB of on, i.e. nothing to speak of)
#include "bench_support.h"
#include "gateway_rig.h"
#include "process_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

using namespace celloblip;
using namespace celloblip::bench;
using celloblip::test::FreePort;
using celloblip::test::StatusKb;
using namespace std::chrono_literals;
using celloblip::test::GatewayRig;

namespace {

constexpr const char* kToken = "bench-token-0123456789";

// Resident memory of the mappings of the libraries only the endpoint and the
// service notifications need: what the program pays for them while they are
// off.
long LibraryRssKb(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return -1;
    long total = 0;
    bool counting = false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // A mapping's own line starts "start-end perms ..."; its fields
        // ("Rss:    12 kB") follow it.
        const QByteArray first = line.left(line.indexOf(' '));
        if (first.contains('-') && !first.endsWith(':')) {
            counting = line.contains("libsystemd");
            continue;
        }
        if (counting && line.startsWith("Rss:"))
            total += line.mid(4).trimmed().split(' ')[0].toLong();
    }
    return total;
}

// Spins the loop without sleeping, for sub-millisecond resolution.
bool Spin(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(50);
    }
    return true;
}

std::map<QString, QString> EndpointSettings(quint16 port) {
    return {{QStringLiteral("status_listen"), QStringLiteral("127.0.0.1:%1").arg(port)},
            {QStringLiteral("api_token"), QString::fromLatin1(kToken)}};
}

void BenchRequests() {
    GatewayRig rig;
    const quint16 port = FreePort();
    if (!rig.StartHeadless(EndpointSettings(port)) || !rig.WaitForDevicesReady(30000)) {
        std::printf("metrics: the program did not start\n");
        return;
    }
    // A plain HTTP/1.1 client on one kept connection, so that the figure is
    // the endpoint's and not a client library's.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) {
        std::printf("metrics: no connection\n");
        return;
    }
    const QByteArray get = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<double> samples;
    for (int i = 0; i < 220; ++i) {
        // Below the endpoint's bound of 100 requests a second.
        WaitFor([] { return false; }, 12ms);
        const auto start = Clock::now();
        socket.write(get);
        QByteArray answer;
        qsizetype wanted = -1;
        const bool whole = Spin(
            [&] {
                answer += socket.readAll();
                const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
                if (headerEnd < 0) return false;
                if (wanted < 0) {
                    const qsizetype at = answer.toLower().indexOf("content-length:");
                    if (at < 0) return false;
                    wanted = headerEnd + 4 +
                             answer.mid(at + 15, answer.indexOf("\r\n", at) - at - 15)
                                 .trimmed()
                                 .toLongLong();
                }
                return answer.size() >= wanted;
            },
            5s);
        if (!whole || !answer.startsWith("HTTP/1.1 200")) {
            std::printf("metrics: no answer\n");
            return;
        }
        // The endpoint ends a connection after its 100th request, as it
        // says in that answer; a monitor connects again.
        if (answer.toLower().contains("connection: close")) {
            socket.abort();
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (!socket.waitForConnected(5000)) {
                std::printf("metrics: no connection\n");
                return;
            }
        }
        // The first requests warm the caches.
        if (i >= 20) samples.push_back(Ms(Clock::now() - start));
    }
    PrintStats("metrics: GET /metrics, three devices (aim 1 ms)", samples);
    QNetworkAccessManager network;

    const QUrl sms(QStringLiteral("http://127.0.0.1:%1/sms").arg(port));
    samples.clear();
    modemsim::ModemSimulator& modem = rig.Device(1);
    for (int i = 0; i < 30; ++i) {
        // One at a time: the device's queue is empty before the next.
        if (!WaitFor([&] { return rig.Device(1).sentPdus().size() == static_cast<std::size_t>(i); },
                     20s)) {
            std::printf("api: a part was not sent\n");
            return;
        }
        // And the device has answered it: the next one finds it idle.
        WaitFor([] { return false; }, 600ms);
        const std::size_t before = modem.commandCount("AT+CMGS");
        QNetworkRequest request(sms);
        request.setRawHeader("Authorization", QByteArray("Bearer ") + kToken);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        const QByteArray body =
            QStringLiteral(R"({"id":"bench-%1","device":1,"number":"+48601000%2","text":"Kod %1"})")
                .arg(i)
                .arg(100 + i)
                .toUtf8();
        const auto start = Clock::now();
        std::unique_ptr<QNetworkReply> reply(network.post(request, body));
        if (!Spin([&] { return modem.commandCount("AT+CMGS") > before; }, 10s)) {
            Spin([&] { return reply->isFinished(); }, 5s);
            std::printf("api: no AT+CMGS (answer %d %s)\n",
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                        reply->readAll().constData());
            return;
        }
        samples.push_back(Ms(Clock::now() - start));
        Spin([&] { return reply->isFinished(); }, 5s);
    }
    PrintStats("api: POST /sms -> AT+CMGS on the wire (aim 50 ms)", samples);
}

// The idle program's resident memory after its devices are up and it has
// settled, with the endpoint off (no setting) or on (and asked once).
enum class Endpoint { Off, Listening, Asked };

long IdleRssKb(Endpoint endpoint, long* libraryKb = nullptr) {
    GatewayRig rig;
    const quint16 port = FreePort();
    if (!rig.StartHeadless(endpoint != Endpoint::Off ? EndpointSettings(port)
                                                     : std::map<QString, QString>{}) ||
        !rig.WaitForDevicesReady(30000))
        return -1;
    if (endpoint == Endpoint::Asked) {
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port)))));
        Spin([&] { return reply->isFinished(); }, 5s);
    }
    WaitFor([] { return false; }, 5s);
    if (libraryKb) *libraryKb = LibraryRssKb(rig.Pid());
    return StatusKb(rig.Pid(), "VmRSS:");
}

void BenchMemory() {
    std::vector<double> off;
    std::vector<double> listening;
    std::vector<double> asked;
    long libraryKb = 0;
    for (int run = 0; run < 3; ++run) {
        off.push_back(static_cast<double>(IdleRssKb(Endpoint::Off, &libraryKb)) / 1024.0);
        listening.push_back(static_cast<double>(IdleRssKb(Endpoint::Listening)) / 1024.0);
        asked.push_back(static_cast<double>(IdleRssKb(Endpoint::Asked)) / 1024.0);
    }
    for (auto* samples : {&off, &listening, &asked})
        std::sort(samples->begin(), samples->end());
    std::printf("memory: idle RSS endpoint off %.1f MB, listening %.1f MB, after a request %.1f MB "
                "(median of 3 each)\n",
                off[1], listening[1], asked[1]);
    std::printf("memory: endpoint off, its libraries resident: %.2f MB (libsystemd; aim within "
                "1 MB)\n",
                static_cast<double>(libraryKb) / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    BenchRequests();
    BenchMemory();
    return 0;
}
