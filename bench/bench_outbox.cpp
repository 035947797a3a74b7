// The outbox in its state store with many reports waiting (a script that was
// down for a long while), against a loopback script in the same process:
//   start:    the store opened and 20,000 waiting forwards read into the
//             outbox, ready to send
//   refusals: the script answers 500 to each of them once (CPU of the phase)
//   drain:    the script is back; every one delivered and gone from the
//             store: forwards per second and process CPU per forward (the
//             loopback script's share included)
//   written:  bytes the process had written to the disk (/proc/self/io
//             write_bytes) per delivered forward
//   size:     the store's files once the backlog is gone
//   memory:   100,000 forwards one after another, resident memory at every
//             10,000 (the store keeps no row for a delivered one)
#include "bench_support.h"
#include "forward_outbox.h"
#include "loopback_http_server.h"
#include "message_sink.h"
#include "process_probe.h"
#include "state_store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

using namespace celloblip;
using namespace celloblip::bench;
using celloblip::test::FreePort;
using celloblip::test::StatusKb;
using namespace std::chrono_literals;
using Reply = test::LoopbackHttpServer::Reply;

namespace {

constexpr int kWaiting = 20000;
constexpr int kLongRun = 100000;

long long WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = 0;
    while (io >> name >> value)
        if (name == "write_bytes:") return value;
    return -1;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double StoreKb(const std::string& path) {
    qint64 bytes = 0;
    for (const char* suffix : {"", "-wal", "-shm"})
        bytes += QFileInfo(QString::fromStdString(path + suffix)).size();
    return static_cast<double>(bytes) / 1024.0;
}

ForwardedSms Sms(int i) {
    return {"1", "+48600100" + std::to_string(100 + i % 900), "17.12.2026 10:00:00",
            "Forward number " + std::to_string(i) + " with a text of an ordinary length."};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // On the disk, not in memory: the figures are about what reaches it.
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench_outbox_XXXXXX"));
    const std::string folder = dir.filePath(QStringLiteral("data")).toStdString();
    {
        std::string error;
        auto store = StateStore::Open(folder, &error);
        if (!store) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        StateStore::Transaction transaction(*store);
        for (int i = 0; i < kWaiting; ++i)
            store->AddOutbox(static_cast<int>(ForwardOutbox::Kind::Forward), ReportOf(Sms(i)),
                             static_cast<std::int64_t>(std::time(nullptr)));
        transaction.Commit();
    }
    test::LoopbackHttpServer server;
    std::atomic<bool> refusing{true};
    std::atomic<int> refused{0};
    server.SetHandler([&](const test::LoopbackHttpServer::Request&) {
        if (!refusing) return Reply::Text("ok");
        ++refused;
        return Reply::Text("no", 500);
    });
    const std::string url = server.Url("/in.php");
    test::MessageSink window;
    // The window would draw and drop them; the script keeps no list either.
    const auto drop = [&] {
        window.messages.clear();
        server.ForgetRequests();
    };

    const auto startBegan = Clock::now();
    std::string error;
    auto store = StateStore::Open(folder, &error);
    // A retry unit longer than the run: only a success brings the refused
    // ones forward, as when the script comes back within the first minute.
    auto outbox = std::make_unique<ForwardOutbox>(
        &window, [&] { return url; }, store.get(), 1h);
    const auto started = Clock::now();
    const int waiting = outbox->WaitingCount();

    const double refusalCpuBefore = CpuSeconds();
    const bool allRefused = WaitFor(
        [&] {
            drop();
            return refused >= kWaiting && outbox->Tally().forwards == kWaiting &&
                   outbox->WaitingCount() == kWaiting;
        },
        600s);
    const double refusalCpu = CpuSeconds() - refusalCpuBefore;

    refusing = false;
    const long long writtenBefore = WrittenBytes();
    const double drainCpuBefore = CpuSeconds();
    const auto drainBegan = Clock::now();
    outbox->Forward(Sms(kWaiting)); // the next SMS: its success brings the rest forward
    const bool drained = WaitFor(
        [&] {
            drop();
            return outbox->Tally().forwards == 0;
        },
        600s);
    outbox.reset(); // the last removals
    const auto drainedAt = Clock::now();
    const double drainCpu = CpuSeconds() - drainCpuBefore;
    const long long written = WrittenBytes() - writtenBefore;
    const std::size_t left = store->Outbox().size();
    const double sizeKb = StoreKb(store->Path());
    store.reset();
    const double closedKb = StoreKb(folder + "/" + std::string(StateStore::kFileName));

    std::printf("start with %d waiting: %.1f ms\n", waiting, Ms(started - startBegan));
    std::printf("refusals: %s, %.2f s of CPU for %d refused forwards\n",
                allRefused ? "each refused once" : "NOT DONE", refusalCpu, kWaiting);
    std::printf("drain after refusals: %s, %.0f forwards/s, %.3f ms of CPU per forward "
                "(%zu left in the store)\n",
                drained ? "all delivered" : "NOT DONE",
                (kWaiting + 1) / std::chrono::duration<double>(drainedAt - drainBegan).count(),
                drainCpu * 1000.0 / (kWaiting + 1), left);
    std::printf("written: %.0f bytes per delivered forward (%lld bytes)\n",
                static_cast<double>(written) / (kWaiting + 1), written);
    std::fflush(stdout);
    std::printf("size after the backlog drained: %.0f KB while open, %.0f KB closed\n", sizeKb,
                closedKb);

    // The long run: one forward at a time, as SMS come.
    store = StateStore::Open(folder, &error);
    outbox = std::make_unique<ForwardOutbox>(
        &window, [&] { return url; }, store.get());
    const long long longWrittenBefore = WrittenBytes();
    // As SMS come from busy devices: a few on their way at any time, the
    // next one kept as soon as one is delivered.
    int kept = 0;
    int nextReport = 10000;
    const auto longBegan = Clock::now();
    bool allDelivered = true;
    while (kept - outbox->Tally().forwards < kLongRun) {
        while (kept < kLongRun && outbox->Tally().forwards < ForwardOutbox::kMaxInFlight)
            outbox->Forward(Sms(++kept));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drop();
        const int delivered = kept - outbox->Tally().forwards;
        if (delivered >= nextReport) {
            std::printf("memory: %d forwards, RSS %ld KB\n", nextReport,
                        StatusKb(getpid(), "VmRSS:"));
            std::fflush(stdout);
            nextReport += 10000;
        }
        if (Clock::now() - longBegan > 900s) {
            allDelivered = false;
            break;
        }
    }
    outbox.reset();
    const long long longWritten = WrittenBytes() - longWrittenBefore;
    std::printf("written one at a time: %.0f bytes per forward\n",
                static_cast<double>(longWritten) / kLongRun);
    std::printf("size after %d forwards: %.0f KB\n", kLongRun, StoreKb(store->Path()));
    return drained && left == 0 && allRefused && allDelivered ? 0 : 1;
}
