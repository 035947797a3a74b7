#pragma once

// Lets the main thread wake a worker that waits for its device: the worker
// waits on the port and on this signal together, so work queued for it starts
// at once while an idle worker sleeps without polling.
namespace celloblip {

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    /// Wakes the waiter; raising it again before it woke adds nothing.
    void Raise() const;
    /// Takes the raised state back (the waiter's side).
    void Clear() const;
    /// The descriptor that becomes readable when raised; -1 where the platform
    /// has none (the waiter then wakes by its time limit only).
    int Descriptor() const { return readFd_; }

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

} // namespace celloblip
