#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wake_signal.h"

namespace celloblip {

/// Which queued command goes first: a lower one always goes before a higher
/// one, entries of one priority in the order they came.
enum class CommandPriority {
    HangUp,     // a ring is hung up before anything else
    Completion, // the end of a message already handed over: its deletion
    Command,    // everything asked for
    Background, // polls and storage checks, when nothing else waits
};

/// The SMS memory a command refers to.
enum class SmsStore { Any, SM, ME };

/// An AT command waiting for the worker, with what its reply depends on. A
/// critical command that fails ends the connection; a tolerant one is only
/// reported.
struct QueuedCommand {
    std::string command;
    bool tolerant = false;
    CommandPriority priority = CommandPriority::Command;
    /// A listing, read or deletion: the memory its index belongs to, selected
    /// first (AT+CPMS) when another was selected since.
    SmsStore memory = SmsStore::Any;
    /// The longest silence within its reply, in ms; 0 for the device's ATTimeout.
    int timeLimitMs = 0;
    /// The prefixes of its own reply lines ("+CMGL:" for AT+CMGL).
    std::vector<std::string> expected;
    /// A listing followed by that of the other memory: the messages of both
    /// are handed on together, once the last one is read.
    bool listingContinues = false;
    /// A deletion: the PDU of the message it removes, forgotten by the
    /// component's guard once the device confirms.
    std::string deletes;
};

/// The supervision's poll of the network registration.
extern const char* const kNetworkPoll;
/// The poll of the new-message indications, which shows a device that
/// restarted and forgot its set-up.
extern const char* const kSetupPoll;

/// A command with the reply prefix its name gives ("AT+CSQ" expects
/// "+CSQ:") and the time limit of a command that may take long.
QueuedCommand MakeCommand(std::string command, CommandPriority priority, bool tolerant = false,
                          SmsStore memory = SmsStore::Any);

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

    /// Adds the entry behind every entry that goes before it: for commands
    /// the last of its priority or a more urgent one (never before a started
    /// head), for parts the end.
    void Append(Entry e) {
        {
            std::lock_guard lock(mutex_);
            if constexpr (requires { e.priority; }) {
                const auto first = items_.begin() + (started_ && !items_.empty() ? 1 : 0);
                auto at = items_.end();
                while (at != first && std::prev(at)->priority > e.priority)
                    --at;
                items_.insert(at, std::move(e));
            } else {
                items_.push_back(std::move(e));
            }
        }
        Wake();
    }
    std::optional<Entry> Head() const {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        return items_.front();
    }
    /// The head, which stays first until RemoveHead: its exchange is under way.
    std::optional<Entry> StartHead() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        started_ = true;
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
        started_ = false;
    }
    /// The head's exchange ended without removing it (a failed attempt).
    void EndHead() {
        std::lock_guard lock(mutex_);
        started_ = false;
    }
    /// Runs `take` on the entries and whether the head is started, under the
    /// lock: it removes what it returns and must leave a started head.
    template <class Take> auto TakeOut(Take take) {
        std::lock_guard lock(mutex_);
        return take(items_, started_);
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
        started_ = false;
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
    bool started_ = false;
    const WakeSignal* wake_ = nullptr;
};

using CommandQueueT = LockedQueue<QueuedCommand>;
using SendQueueT = LockedQueue<QueuedPart>;

/// The commands joined by CR LF, for "is it already queued" checks.
std::string QueueText(const CommandQueueT& queue);

} // namespace celloblip
