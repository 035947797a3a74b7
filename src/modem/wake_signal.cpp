/*
 * Wakes a waiter through a non-blocking pipe: Raise writes a byte that makes the read end
 * readable, Clear drains it, and without a pipe both do nothing.
 */
#include "wake_signal.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace celloblip {

WakeSignal::WakeSignal() {
#ifdef Q_OS_UNIX
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        readFd_ = fds[0];
        writeFd_ = fds[1];
    }
#endif
}

WakeSignal::~WakeSignal() {
#ifdef Q_OS_UNIX
    if (readFd_ >= 0) ::close(readFd_);
    if (writeFd_ >= 0) ::close(writeFd_);
#endif
}

void WakeSignal::Raise() const {
#ifdef Q_OS_UNIX
    const char byte = 1;
    if (writeFd_ >= 0 && ::write(writeFd_, &byte, 1) < 0) {
        // Full: the bytes already there wake the waiter.
    }
#endif
}

void WakeSignal::Clear() const {
#ifdef Q_OS_UNIX
    char bytes[64];
    // Reads until the pipe is empty; being non-blocking, read then returns -1 instead of waiting
    // for a byte.
    while (readFd_ >= 0 && ::read(readFd_, bytes, sizeof bytes) > 0) {
    }
#endif
}

} // namespace celloblip
