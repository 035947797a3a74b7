// The whole program as a user runs it (offscreen), with three simulated
// devices and the loopback scripts:
//   start:  process start -> "CelloBlip: running" (printed once the window is
//           shown), with the three devices starting at once as configured
//   memory: peak resident memory after the devices are up and a minute of
//           calls, SMS and listed SMS
//   idle:   the program's CPU while its three devices sit connected
#include "bench_support.h"
#include "demo_sms.h"
#include "gateway_rig.h"
#include "process_status.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using namespace celloblip;
using namespace celloblip::bench;
using namespace std::chrono_literals;
using celloblip::test::GatewayRig;

namespace {

// User and system CPU seconds of a process.
double CpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis; utime and stime are the
    // 14th and 15th of the line.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields[11].toDouble() + fields[12].toDouble()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BenchStart() {
    std::vector<double> samples;
    for (int run = 0; run < 10; ++run) {
        GatewayRig rig;
        QElapsedTimer clock;
        clock.start();
        if (!rig.Start()) {
            std::printf("start: the program did not start\n");
            return;
        }
        samples.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        rig.Terminate();
    }
    PrintStats("start: process start -> window shown (aim 500 ms)", samples);
}

void BenchMemoryAndIdle() {
    GatewayRig rig;
    if (!rig.Start() || !rig.WaitForDevicesReady(30000)) {
        std::printf("memory: the devices did not come up\n");
        return;
    }
    const qint64 pid = rig.Pid();
    // A minute of traffic: a call every 2 s, an SMS every 3 s, two listed SMS
    // at every poll.
    int serial = 0;
    rig.SetListSource([&serial] {
        std::string answer;
        for (int i = 0; i < 2; ++i) {
            const int id = 5000 + serial++;
            answer += std::to_string(id) + ";0;0;0;+48601" + std::to_string(100000 + id) +
                      ";bench message " + std::to_string(id) + "\r\n";
        }
        return answer;
    });
    QTimer calls, sms;
    int call = 0, message = 0;
    QObject::connect(&calls, &QTimer::timeout, [&] {
        rig.Device(call % 3 + 1).incomingCall("+48602" + std::to_string(100000 + call));
        ++call;
    });
    QObject::connect(&sms, &QTimer::timeout, [&] {
        const auto pdus = demo::BuildDeliverPdus("+48603" + std::to_string(100000 + message),
                                                 u"Wiadomość testowa z polskimi literami: zażółć",
                                                 message & 0xFF, std::time(nullptr));
        rig.Device(message % 3 + 1).injectSms(pdus);
        ++message;
    });
    calls.start(2000);
    sms.start(3000);
    WaitFor([] { return false; }, 60s);
    calls.stop();
    sms.stop();
    rig.SetListAnswer("");
    WaitFor([] { return false; }, 10s);
    std::printf("memory: three devices up, after a minute of traffic (%d calls, %d SMS): "
                "peak RSS %.1f MB, RSS now %.1f MB (aim 60 MB)\n",
                call, message, StatusKb(pid, "VmHWM:") / 1024.0, StatusKb(pid, "VmRSS:") / 1024.0);

    const double seconds = 60;
    const double cpuStart = CpuSeconds(pid);
    WaitFor([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    const double cpu = CpuSeconds(pid) - cpuStart;
    std::printf("idle: the program with three connected devices: %.2f s CPU per minute = %.2f%% "
                "of one core (aim < 1%%)\n",
                cpu * 60 / seconds, cpu / seconds * 100);
    rig.Terminate();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> which(argv + 1, argv + argc);
    const auto wanted = [&](const char* name) {
        return which.empty() || std::find(which.begin(), which.end(), name) != which.end();
    };
    if (wanted("start")) BenchStart();
    if (wanted("memory")) BenchMemoryAndIdle();
    return 0;
}
