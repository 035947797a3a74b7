// The whole program as a user runs it (offscreen), with three simulated
// devices and the loopback scripts:
//   start:  process start -> "CelloBlip: running" (printed once the window is
//           shown), with the three devices starting at once as configured
//   memory: peak resident memory after the devices are up and a minute of
//           calls, SMS and listed SMS
//   idle:   the program's CPU while its three devices sit connected
//   forwards: headless, SMS received one after another on the three devices
//           and forwarded (a few under way at any time): the program's RSS at
//           every 2,000 (`bench_program forwards [count]`, 10,000 unless given)
//   unplugged: its CPU over 10 s, headless, while 1 to 3 of its devices are
//           set to ports that do not exist (the others connected)
#include "bench_support.h"
#include "demo_sms.h"
#include "gateway_rig.h"
#include "process_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

using namespace celloblip;
using namespace celloblip::bench;
using celloblip::test::FreePort;
using celloblip::test::StatusKb;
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

void BenchForwardMemory(int count) {
    GatewayRig rig;
    if (!rig.StartHeadless() || !rig.WaitForDevicesReady(30000)) {
        std::printf("forwards: the devices did not come up\n");
        return;
    }
    const qint64 pid = rig.Pid();
    std::printf("forwards: RSS at the start %ld KB\n", StatusKb(pid, "VmRSS:"));
    int received = 0;
    std::size_t forwarded = 0;
    const auto began = Clock::now();
    while (forwarded < static_cast<std::size_t>(count) && Clock::now() - began < 1800s) {
        while (received < count && static_cast<std::size_t>(received) < forwarded + 3) {
            rig.Device(received % 3 + 1)
                .injectSms(
                    demo::BuildDeliverPdus("+48603" + std::to_string(100000 + received % 900),
                                           u"Wiadomość do przekazania, zwykłej długości",
                                           received & 0xFF, std::time(nullptr)));
            ++received;
        }
        WaitFor([] { return false; }, 5ms);
        const std::size_t now = forwarded + rig.ScriptCallCount(demo::kForwardPath);
        rig.ForgetScriptCalls();
        for (std::size_t mark = forwarded / 2000 + 1; mark * 2000 <= now; ++mark)
            std::printf("forwards: %zu forwarded, RSS %ld KB\n", mark * 2000,
                        StatusKb(pid, "VmRSS:"));
        std::fflush(stdout);
        forwarded = now;
    }
    std::printf("forwards: %zu of %d in %.0f s\n", forwarded, count,
                std::chrono::duration<double>(Clock::now() - began).count());
    rig.Terminate();
}

void BenchIdleUnplugged() {
    for (int missing = 1; missing <= 3; ++missing) {
        GatewayRig rig;
        std::map<QString, QString> ports;
        for (int device = 1; device <= missing; ++device)
            ports[QStringLiteral("cello%1_comport").arg(device)] =
                QStringLiteral("/dev/ttyUSB-unplugged-%1").arg(device);
        if (!rig.StartHeadless(ports)) {
            std::printf("unplugged: the program did not start\n");
            return;
        }
        // The others connected, the missing ones past their first tries.
        WaitFor([] { return false; }, 15s);
        const double cpuStart = CpuSeconds(rig.Pid());
        WaitFor([] { return false; }, 10s);
        const double cpu = CpuSeconds(rig.Pid()) - cpuStart;
        std::printf("unplugged: %d of 3 ports missing, headless: %.2f%% of one core over 10 s "
                    "(aim <= 0.1%%)\n",
                    missing, cpu / 10 * 100);
        rig.Terminate();
    }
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
    if (wanted("unplugged")) BenchIdleUnplugged();
    if (which.size() >= 1 && which[0] == "forwards")
        BenchForwardMemory(which.size() >= 2 ? std::stoi(which[1]) : 10000);
    return 0;
}
