#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "wake_signal.h"

namespace celloblip {

/// An AT command waiting for the worker. A critical command that fails ends the
/// connection; a tolerant one is only reported.
struct QueuedCommand {
    std::string command;
    bool tolerant = false;
};

/// A send-queue line (one SMS part) with the number of failed attempts.
struct QueuedPart {
    std::string line;
    int RetryCount = 0;
    /// The part's row in the state store; 0 until it is kept.
    std::int64_t keptId = 0;
};

/// A list shared by the main thread and the worker. Every operation takes the
/// lock for that one operation only, never across a port call or an event.
template <class Entry> class LockedQueue {
public:
    /// New entries raise this signal (the worker's), so that it starts on them.
    void WakeOnAdd(const WakeSignal* wake) { wake_ = wake; }

    void Append(Entry e) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(e));
        }
        Wake();
    }
    void Prepend(Entry e) {
        {
            std::lock_guard lock(mutex_);
            items_.push_front(std::move(e));
        }
        Wake();
    }
    /// Inserts at a position, clamped to the list's end.
    void Insert(std::size_t index, Entry e) {
        {
            std::lock_guard lock(mutex_);
            if (index > items_.size()) index = items_.size();
            items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(e));
        }
        Wake();
    }
    std::optional<Entry> Head() const {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        return items_.front();
    }
    /// Replaces the head in place (a retry count going up).
    void SetHead(Entry e) {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) items_.front() = std::move(e);
    }
    void RemoveHead() {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) items_.pop_front();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }
    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    bool Empty() const { return Count() == 0; }
    std::deque<Entry> Snapshot() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    /// Runs `change` on the entries under the lock (entries may be altered in
    /// place, none added or removed).
    template <class Change> void Update(Change change) {
        std::lock_guard lock(mutex_);
        change(items_);
    }

private:
    void Wake() const {
        if (wake_) wake_->Raise();
    }

    mutable std::mutex mutex_;
    std::deque<Entry> items_;
    const WakeSignal* wake_ = nullptr;
};

using CommandQueueT = LockedQueue<QueuedCommand>;
using SendQueueT = LockedQueue<QueuedPart>;

/// The commands joined by CR LF, for "is it already queued" checks.
std::string QueueText(const CommandQueueT& queue);

} // namespace celloblip
