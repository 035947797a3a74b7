#pragma once

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

// Calls that one of our threads hands to another through Qt's event queue.
// Qt orders the post before the call with locks of its own (futexes inside
// the Qt libraries), and it orders a thread's end before QThread::wait() and
// the finished signal the same way; thread checkers see none of that. Every
// hand-over also goes through the one lock below, which they do see.
namespace celloblip {

/// Held by the poster around the post and taken by the call before it runs.
inline std::mutex& HandOffMutex() {
    static std::mutex mutex;
    return mutex;
}

/// Runs `call` later on the thread of `target`, after everything this thread
/// did before posting it. If `target` goes first, `call` is destroyed unrun on
/// the destroying thread, without the lock: keep its captures plain.
template <class F> void PostHandOff(QObject* target, F call) {
    std::lock_guard post(HandOffMutex());
    QMetaObject::invokeMethod(
        target,
        [call = std::move(call)]() mutable {
            { std::lock_guard take(HandOffMutex()); }
            call();
        },
        Qt::QueuedConnection);
}

/// For the owner of a thread whose last act was a hand-off, once Qt says the
/// thread has ended (wait() returned): orders all the thread did before that
/// hand-off before whatever the caller does next, such as freeing its object.
inline void AfterLastHandOff() {
    std::lock_guard take(HandOffMutex());
}

} // namespace celloblip
