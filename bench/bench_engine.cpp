// Engine figures against the simulated modem on real pseudo-terminals:
//   bench_engine [ring] [send] [idle]      (all three when none is named)
// ring: +CLIP written -> OnRing on the main thread, and -> "ATH" on the wire.
// send: 20 single-part and 5 three-part SMS, the network answering after 1 s.
// idle: CPU time of this process with three connected devices left idle; the
//       devices run as separate modemsim processes so only our side counts.
#include "bench_support.h"
#include "modem_simulator.h"
#include "oxgsm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace celloblip;
using namespace celloblip::bench;
using namespace std::chrono_literals;

namespace {

// The second wait starts only once the first has succeeded, so a failure can take up to 40 s in
// all. Waiting for an empty queue keeps commands left from connecting out of the figures measured
// next.
bool Connect(TOxGSM& gsm, const std::string& port) {
    gsm.SetComPort(port);
    gsm.SetActive(true);
    gsm.SetConnected(true);
    return WaitFor([&] { return gsm.Connected(); }, 20s) &&
           WaitFor([&] { return gsm.CommandQueueCount() == 0; }, 20s);
}

void BenchRing(const QTemporaryDir& dir) {
    modemsim::ModemSimulator modem(dir.filePath("ring").toStdString());
    TOxGSM gsm;
    gsm.SetInstanceName("bench-ring");
    // The options are set before Connect, so they already hold when the device becomes active.
    gsm.SetCheckPwrSig(false);
    gsm.SetHangUpVoiceConnection(true);
    Clock::time_point ringAt;
    // Stamps the moment of the callback itself. The default value of `ringAt` means that no ring
    // has been seen in this round.
    gsm.OnRing = [&](TOxGSM*, const std::string&) { ringAt = Clock::now(); };
    if (!Connect(gsm, modem.linkPath())) {
        std::printf("ring: the device did not connect\n");
        return;
    }
    std::vector<double> toRing, toHangUp;
    for (int i = 0; i < 20; ++i) {
        // The simulator's count runs on over all rounds, so a hang-up belongs to this round only
        // if it raises the count above this value.
        const std::size_t hangUps = modem.commandCount("ATH");
        ringAt = {};
        const auto start = Clock::now();
        modem.incomingCall("601234567");
        // A round that does not show both the ring and the hang-up within 10 s gives no sample, so
        // both vectors keep the same length.
        if (!WaitFor(
                [&] {
                    return modem.commandCount("ATH") > hangUps && ringAt != Clock::time_point{};
                },
                10s))
            continue;
        // The received list still holds the ATH of earlier rounds, so the walk runs to the end and
        // keeps the last one. Using the time stored with the entry keeps the polling delay of
        // WaitFor out of the result.
        Clock::time_point athAt{};
        for (const auto& e : modem.received())
            if (e.kind == modemsim::ReceivedEntry::Kind::Command && e.text == "ATH") athAt = e.time;
        toRing.push_back(Ms(ringAt - start));
        toHangUp.push_back(Ms(athAt - start));
        // The next call must find the line idle and the command queue empty. After 5 s the loop
        // goes on regardless.
        WaitFor(
            [&] {
                return modem.callState() == modemsim::CallState::Idle &&
                       gsm.CommandQueueCount() == 0;
            },
            5s);
        WaitFor([] { return false; }, 150ms); // let the hang-up's own traffic settle
    }
    if (toRing.empty()) return;
    PrintStats("ring: +CLIP -> OnRing (aim 150 ms)", toRing);
    PrintStats("ring: +CLIP -> ATH on the wire (aim 20 ms)", toHangUp);
    gsm.SetActive(false);
}

void BenchSend(const QTemporaryDir& dir) {
    modemsim::ModemConfig config;
    // Set before the simulator is built, since the configuration goes in through its constructor.
    config.sendDelay = 1000ms;
    modemsim::ModemSimulator modem(dir.filePath("send").toStdString(), config);
    TOxGSM gsm;
    gsm.SetInstanceName("bench-send");
    gsm.SetAppDir(dir.path().toStdString());
    gsm.SetCheckPwrSig(false);
    int done = 0;
    // Counts callbacks; the run is complete when they equal the sum of the part counts returned by
    // SendSMS.
    gsm.OnAfterSend = [&](TOxGSM*, std::string&, const std::string&, int&, const std::string&, int,
                          int, int, bool) { ++done; };
    if (!Connect(gsm, modem.linkPath())) {
        std::printf("send: the device did not connect\n");
        return;
    }
    int parts = 0;
    // The clock starts before the first message is queued, so the total covers queueing as well as
    // sending.
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) {
        gsm.SetSMSNumber("601234567");
        gsm.SetSMSText("Single part message number " + std::to_string(i));
        parts += gsm.SendSMS();
    }
    for (int i = 0; i < 5; ++i) {
        gsm.SetSMSNumber("601234567");
        // 400 letters exceed two concatenated 7-bit parts (2 x 153 = 306) and fit in three (459).
        // Each message uses its own letter, 'a' to 'e'.
        gsm.SetSMSText(std::string(400, static_cast<char>('a' + i)));
        parts += gsm.SendSMS();
    }
    if (!WaitFor([&] { return done == parts; }, 300s))
        std::printf("send: only %d of %d parts\n", done, parts);
    const double total = Ms(Clock::now() - start) / 1000.0;
    std::printf("send: %d parts in %.1f s, %.2f s per part (network 1.0 s; aim 1.3 s)\n", parts,
                total, total / parts);
    gsm.SetActive(false);
}

// User plus system time of all threads of this process. RUSAGE_SELF leaves out child processes, so
// the simulators started by BenchIdle do not count. For example, 1 s and 250,000 us of user time
// with 500,000 us of system time give 1.75.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BenchIdle(const QTemporaryDir& dir) {
    std::vector<std::unique_ptr<QProcess>> devices;
    std::vector<std::unique_ptr<TOxGSM>> gsms;
    for (int i = 1; i <= 3; ++i) {
        const QString link = dir.filePath(QString("idle%1").arg(i));
        auto process = std::make_unique<QProcess>();
        process->setProgram(MODEMSIM_PROGRAM);
        process->setArguments({"--link", link});
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start();
        process->waitForStarted();
        // The link appears once the simulator has set up its terminal, so the engine is not
        // pointed at a path that does not exist yet.
        WaitFor([&] { return QFile::exists(link); }, 5s);
        auto gsm = std::make_unique<TOxGSM>();
        gsm->SetInstanceName("bench-idle-" + std::to_string(i));
        if (!Connect(*gsm, link.toStdString())) std::printf("idle: device %d did not connect\n", i);
        devices.push_back(std::move(process));
        gsms.push_back(std::move(gsm));
    }
    const double seconds = 30;
    // Read only after all three devices have been through Connect, so the cost of connecting stays
    // out.
    const double cpuStart = CpuSeconds();
    // A plain event loop, as the program runs between events.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    // With 0.15 s used over the 30 s, the line shows 0.30 s per minute and 0.50% of one core.
    const double cpu = CpuSeconds() - cpuStart;
    std::printf("idle: three connected devices polled every 5 s: %.2f s CPU per minute = %.2f%% of "
                "one core (aim < 0.5%%)\n",
                cpu * 60 / seconds, cpu / seconds * 100);
    // The engines let go of their ports before the simulators at the other end are stopped.
    for (auto& gsm : gsms)
        gsm->SetActive(false);
    for (auto& p : devices) {
        p->terminate();
        p->waitForFinished(3000);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Must exist before the benchmarks use timers, processes and event loops.
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::vector<std::string> which(argv + 1, argv + argc);
    // With no arguments everything runs; "bench_engine ring idle" leaves out send. A name that
    // matches none of the three is ignored.
    const auto wanted = [&](const char* name) {
        return which.empty() || std::find(which.begin(), which.end(), name) != which.end();
    };
    if (wanted("ring")) BenchRing(dir);
    if (wanted("send")) BenchSend(dir);
    if (wanted("idle")) BenchIdle(dir);
    return 0;
}
