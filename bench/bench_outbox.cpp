// The outbox in its state store with many reports waiting (a script that was
// down for a long while), against a loopback script that answers at once:
//   start:   the store opened and 20,000 waiting forwards read into the
//            outbox, ready to send
//   drain:   every one delivered and gone from the store, per second
//   written: bytes the process had written to the disk (/proc/self/io
//            write_bytes) per delivered forward
#include "bench_support.h"
#include "forward_outbox.h"
#include "loopback_http_server.h"
#include "message_sink.h"
#include "state_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

using namespace celloblip;
using namespace celloblip::bench;
using namespace std::chrono_literals;

namespace {

constexpr int kWaiting = 20000;

long long WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = 0;
    while (io >> name >> value)
        if (name == "write_bytes:") return value;
    return -1;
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
            store->AddOutbox(static_cast<int>(ForwardOutbox::Kind::Forward),
                             FormatOutboxLine({"1", "+48600100" + std::to_string(100 + i % 900),
                                               "17.12.2026 10:00:00",
                                               "Forward number " + std::to_string(i) +
                                                   " with a text of an ordinary length."}),
                             static_cast<std::int64_t>(std::time(nullptr)));
        transaction.Commit();
    }
    test::LoopbackHttpServer server;
    server.SetReply(test::LoopbackHttpServer::Reply::Text("ok"));
    const std::string url = server.Url("/in.php");
    test::MessageSink window;

    const auto startBegan = Clock::now();
    std::string error;
    auto store = StateStore::Open(folder, &error);
    auto outbox = std::make_unique<ForwardOutbox>(
        &window, [&] { return url; }, store.get());
    const auto started = Clock::now();
    const int waiting = outbox->WaitingCount();

    const long long writtenBefore = WrittenBytes();
    const bool drained = WaitFor(
        [&] {
            window.messages.clear(); // the window would draw and drop them
            return outbox->WaitingCount() == 0;
        },
        600s);
    outbox.reset(); // the last removals
    const auto drainedAt = Clock::now();
    const long long written = WrittenBytes() - writtenBefore;
    const std::size_t left = store->Outbox().size();
    store.reset();

    std::printf("start with %d waiting: %.1f ms\n", waiting, Ms(started - startBegan));
    std::printf("drain: %s, %.0f forwards/s (%zu left in the store)\n",
                drained ? "all delivered" : "NOT DONE",
                kWaiting / std::chrono::duration<double>(drainedAt - started).count(), left);
    std::printf("written: %.0f bytes per delivered forward (%lld bytes)\n",
                static_cast<double>(written) / kWaiting, written);
    return drained && left == 0 ? 0 : 1;
}
