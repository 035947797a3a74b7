// Calls handed from a thread of ours to the main thread's event loop.
#include "thread_handoff.h"
#include "wait_until.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace celloblip;

namespace {

// The call reads, on the target's thread, what the poster wrote before the
// post. The poster is still running then (no join orders the two), so under
// ThreadSanitizer the plain string also shows that the order is one it sees.
TEST(ThreadHandOff, CallRunsOnTheTargetsThreadAfterWhatThePosterWrote) {
    QObject target;
    std::string written;
    std::string read;
    QThread* ranOn = nullptr;
    std::promise<void> release;
    std::thread poster([&, released = release.get_future()] {
        written = "written by the poster";
        PostHandOff(&target, [&] {
            read = written;
            ranOn = QThread::currentThread();
        });
        released.wait();
    });
    const bool ran = test::WaitUntil([&] { return ranOn != nullptr; }, 5000);
    release.set_value();
    poster.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(read, "written by the poster");
    EXPECT_EQ(ranOn, target.thread());
}

// A worker waiting for its call must not hang when the component goes first:
// the call is then dropped unrun and its captures end with it.
TEST(ThreadHandOff, CallForATargetThatGoesFirstIsDroppedWithItsCaptures) {
    auto target = std::make_unique<QObject>();
    bool ran = false;
    auto capture = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = capture;
    std::thread poster([&, capture = std::move(capture)] {
        PostHandOff(target.get(), [&ran, capture] { ran = true; });
    });
    poster.join();
    EXPECT_FALSE(watch.expired()) << "the queued call holds its captures";
    target.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

} // namespace
