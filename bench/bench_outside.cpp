// What comes from outside, against the real program (headless, three
// simulated devices, the loopback scripts):
//   list:     lines of a 100,000-line list answer taken per second, each new
//             id kept in the store and logged (aim 10,000 a second), and
//             ring -> blip request meanwhile (aim: as fast as without a list)
//   hostile:  the program's resident memory and descriptors under a 400 MiB
//             body, 2,000 idle and 200 slow connections and an
//             unauthenticated flood (aim: a few MB, 64 connections)
#include "bench_support.h"
#include "gateway_rig.h"
#include "http_fetch.h"
#include "process_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTcpServer>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace celloblip;
using namespace celloblip::bench;
using celloblip::test::FreePort;
using celloblip::test::StatusKb;
using namespace std::chrono_literals;
using celloblip::test::GatewayRig;
using celloblip::test::RawClient;

namespace {

// Counts the entries of /proc/<pid>/fd. Descriptors of sockets and pipes show up there as links to
// names that are not files, and QDir lists such links only with the System filter.
int Descriptors(qint64 pid) {
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                .entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries)
                                .size());
}

// The moment the program's call log shows a line containing `text`.
bool WaitForLogLine(GatewayRig& rig, const QString& text, std::chrono::seconds timeout) {
    // The log lines are fetched and filtered again on every check, and `text` may match anywhere
    // in a line.
    return WaitFor([&] { return !rig.LogLines().filter(text).isEmpty(); }, timeout);
}

void BenchList() {
    GatewayRig rig;
    std::string list;
    // Ids rise from 1, so the log line of id N marks the point where the first N lines have been
    // taken. A line looks like "7;-1;0;0;600100200;Lista 7".
    for (int id = 1; id <= 100000; ++id)
        list += std::to_string(id) + ";-1;0;0;600100200;Lista " + std::to_string(id) + "\n";
    rig.SetListAnswer(list);
    // Polling every second with a limit of 10,000 lines spreads the same 100,000-line answer over
    // several polls.
    if (!rig.StartHeadless({{QStringLiteral("list_poll_s"), QStringLiteral("1")},
                            {QStringLiteral("list_max_lines"), QStringLiteral("10000")}}) ||
        !rig.WaitForDevicesReady(30000)) {
        std::printf("list: the program did not start\n");
        return;
    }
    // From the first answer to its 10,000th new line; then the second answer,
    // 10,000 ids seen before and 10,000 new.
    if (!WaitFor([&] { return rig.ListPolls() >= 1; }, 10s)) return;
    // Started when the first poll is seen, so program start and device set-up are not counted.
    auto start = Clock::now();
    if (!WaitForLogLine(rig, QStringLiteral("SMS(10000) >>> 10000;"), 60s)) {
        std::printf("list: the first answer was not taken\n");
        return;
    }
    const double first = Ms(Clock::now() - start);
    // Taken after the first batch has been logged, so the wait below ends only with a later
    // request.
    const std::size_t polls = rig.ListPolls();
    if (!WaitFor([&] { return rig.ListPolls() > polls; }, 10s)) return;
    start = Clock::now();
    if (!WaitForLogLine(rig, QStringLiteral("SMS(20000) >>> 20000;"), 60s)) {
        std::printf("list: the second answer was not taken\n");
        return;
    }
    const double second = Ms(Clock::now() - start);
    // Lines divided by milliseconds, times 1000: a first batch taken in 800 ms shows as 12,500
    // lines/s. The second rate counts the 10,000 known lines too, since they have to be read and
    // recognised again.
    std::printf("list: 10,000 new lines taken in %.0f ms (%.0f lines/s); 20,000 lines (10,000 "
                "seen, 10,000 new) in %.0f ms (%.0f lines/s) (aim 10,000 lines/s)\n",
                first, 10000 / first * 1000, second, 20000 / second * 1000);

    // Rings while the answers go on being taken.
    std::vector<double> samples;
    for (int call = 0; call < 20; ++call) {
        // Goes round devices 1, 2, 3, so a device has two other calls between its own.
        modemsim::ModemSimulator& modem = rig.Device(call % 3 + 1);
        WaitFor([&] { return modem.callState() == modemsim::CallState::Idle; }, 5s);
        // The blip requests add up over the whole run, so this call's report is recognised by the
        // count rising above this value.
        const std::size_t reports = rig.ScriptCalls(demo::kBlipPath).size();
        const auto ring = Clock::now();
        modem.incomingCall("+4860100030" + std::to_string(call));
        if (!WaitFor([&] { return rig.ScriptCalls(demo::kBlipPath).size() > reports; }, 10s)) {
            std::printf("list: a ring was not reported\n");
            return;
        }
        samples.push_back(Ms(Clock::now() - ring));
        // The condition is never true, so this is a plain pause of 300 ms between calls.
        WaitFor([] { return false; }, 300ms);
    }
    PrintStats("list: ring -> blip request while 100,000-line answers are taken", samples);
}

void BenchHostile() {
    rlimit limit{};
    // Raises the soft descriptor limit of this process to its hard limit, because the benchmark
    // holds 2,000 client sockets open at once.
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    GatewayRig rig;
    const quint16 port = FreePort();
    if (!rig.StartHeadless(
            {{QStringLiteral("status_listen"), QStringLiteral("127.0.0.1:%1").arg(port)},
             {QStringLiteral("api_token"), QStringLiteral("bench-token-0123456789")}}) ||
        !rig.WaitForDevicesReady(30000)) {
        std::printf("hostile: the program did not start\n");
        return;
    }
    // Lets the program settle before its starting memory and descriptors are read.
    WaitFor([] { return false; }, 2s);
    const long startKb = StatusKb(rig.Pid(), "VmRSS:");
    const int startFds = Descriptors(rig.Pid());
    // The peaks are not reset between the phases, so each report gives the highest value since the
    // start. A later line shows a larger figure only if its own phase went beyond all earlier
    // ones.
    long peakKb = startKb;
    int peakFds = startFds;
    // Takes a sample at the moment of the call; a rise and fall between two calls is not seen.
    const auto look = [&] {
        peakKb = std::max(peakKb, StatusKb(rig.Pid(), "VmRSS:"));
        peakFds = std::max(peakFds, Descriptors(rig.Pid()));
    };
    const auto report = [&](const char* what) {
        std::printf("hostile: %s: resident %ld -> at most %ld kB (+%ld kB), descriptors %d -> at "
                    "most %d\n",
                    what, startKb, peakKb, peakKb - startKb, startFds, peakFds);
    };

    {
        RawClient client;
        client.Connect(port);
        // 419430400 is 400 x 1024 x 1024. The head carries no Authorization line, and the body
        // follows in 1 MiB chunks.
        client.Send("POST /sms HTTP/1.1\r\nContent-Length: 419430400\r\n\r\n");
        const QByteArray chunk(1024 * 1024, 'a');
        // Stops early once the program answers or closes the connection. At most 400 chunks go
        // out, and a turn that sends nothing still counts.
        for (int i = 0; i < 400 && client.Statuses().empty() && !client.Closed(); ++i) {
            // Holds the unsent data in this process to about 5 MiB, so the benchmark does not pile
            // up the body itself when the program stops reading.
            if (client.Pending() < 4 * chunk.size()) client.Send(chunk);
            WaitFor([] { return false; }, 1ms);
            look();
        }
        client.WaitForClose(5000);
        look();
    }
    report("a 400 MiB body without the token");
    {
        // The vector keeps every connection open until the block ends. The report comes after
        // that, but prints the peaks recorded while they were open.
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 2000; ++i) {
            idle.push_back(std::make_unique<RawClient>());
            idle.back()->Connect(port);
            // One sample per hundred connections, 20 in all, plus one after the last has had a
            // second to settle.
            if (i % 100 == 0) look();
        }
        WaitFor([] { return false; }, 1s);
        look();
    }
    report("2,000 idle connections");
    {
        std::vector<std::unique_ptr<RawClient>> slow;
        for (int i = 0; i < 200; ++i) {
            slow.push_back(std::make_unique<RawClient>());
            slow.back()->Connect(port);
        }
        for (int step = 0; step < 10; ++step) {
            // Each connection gets one byte per 300 ms, ten in all. No line end is ever sent, so
            // the request head stays unfinished.
            for (auto& client : slow)
                client->Send("G");
            WaitFor([] { return false; }, 300ms);
            look();
        }
    }
    report("200 slow connections");
    {
        std::vector<std::unique_ptr<RawClient>> flood;
        for (int i = 0; i < 16; ++i) {
            flood.push_back(std::make_unique<RawClient>());
            flood.back()->Connect(port);
        }
        // A complete request with an empty body, so one connection can carry many of them in a
        // row.
        const QByteArray request = "POST /sms HTTP/1.1\r\nAuthorization: Bearer wrong\r\n"
                                   "Content-Length: 0\r\n\r\n";
        const auto start = Clock::now();
        while (Clock::now() - start < 3s) {
            for (auto& client : flood) {
                // A closed connection is replaced at once, which keeps 16 clients sending for the
                // whole 3 s.
                if (client->Closed()) {
                    client = std::make_unique<RawClient>();
                    client->Connect(port);
                }
                client->Send(request);
            }
            WaitFor([] { return false; }, 10ms);
            look();
        }
    }
    report("an unauthenticated flood");
    {
        RawClient big;
        big.Connect(port);
        // One header line of 1 MiB, sent whole with the blank line that ends the head.
        big.Send("GET / HTTP/1.1\r\nX: " + QByteArray(1024 * 1024, 'h') + "\r\n\r\n");
        big.WaitForClose(5000);
        look();
    }
    report("a 1 MiB head");
}

} // namespace

// A benchmark that could not run prints a line and returns, and the next one still starts. The
// exit code is 0 either way, so the result has to be read from the output.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    BenchList();
    BenchHostile();
    return 0;
}
