#pragma once

#include "command_queue.h"
#include "state_store.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A device's SMS parts waiting to be sent, kept in the state store so that a stop, a
// crash or a restart loses none and sends none twice.
namespace celloblip {

/// What a kept queue holds: the parts still to send and the parts whose
/// AT+CMGS had gone out without an answer when the program ended. Those may
/// or may not have reached the network, so they are reported, never resent.
struct KeptSendQueueContents {
    std::deque<QueuedPart> waiting;
    std::vector<std::string> outcomeUnknown;
};

/// The text of the queue files of earlier versions (read once, into the
/// store): a header line, then one part a line ("W" waiting or "S"
/// sent without an answer, the retry count, the queue line with '%', CR and
/// LF escaped). A 16-bit part's queue line has an eighth field with its
/// whole text (SplitSmsText16); files of lines without it read as before.
std::string FormatKeptSendQueue(const std::deque<QueuedPart>& parts, bool headSent);
/// Reads FormatKeptSendQueue's text; lines it cannot read are skipped.
KeptSendQueueContents ParseKeptSendQueue(std::string_view text);

/// A part's queue line as the store keeps it, a column per field, and back.
PartFields PartFieldsOf(std::string_view line);
std::string QueueLineOf(const PartFields& part);

/// One device's kept queue, in the state store: a row per part, whose
/// on-air mark belongs to that part. Written by the main thread (new parts)
/// and the worker (each attempt); each save is one transaction, joined to
/// the caller's when it has one open (a listed SMS's id and its parts).
class KeptSendQueue {
public:
    /// The store and the device's name in it; no store keeps nothing.
    void Attach(StateStore* store, std::string device);
    bool Enabled() const;

    /// Brings the kept rows in step with the queue: new parts are added (and
    /// given their row's id), parts gone from the queue leave. `headSent`
    /// marks the head part as on the air (AT+CMGS out, no answer yet) or not;
    /// without it every part keeps its mark. A failed write is reported once
    /// (TakeFailure) until a write succeeds again.
    void Save(SendQueueT& queue, std::optional<bool> headSent = std::nullopt);
    /// The kept parts for a new worker. Parts whose outcome is unknown leave
    /// the store in the transaction in which `report` records each one, so a
    /// crash between the two neither loses that outcome nor reports it twice;
    /// the waiting ones stay until they are sent. `report` runs without this
    /// queue's lock held.
    KeptSendQueueContents Take(const std::function<void(const std::string& line)>& report = {});
    /// Runs `report` and saves the queue in one transaction (the head part,
    /// taken out of the queue before, leaves the store with its report).
    void SaveWith(SendQueueT& queue, const std::function<void()>& report);
    /// Parts kept (the last saved queue).
    int Count() const;
    /// The reason of the last failed write or read, once; "" otherwise.
    std::string TakeFailure();

private:
    struct Row {
        int retries = 0;
        bool onAir = false;
    };
    bool Sync(std::deque<QueuedPart>& parts, std::optional<bool> headSent);
    void Failed(const std::string& what);

    mutable std::mutex mutex_;
    std::atomic<StateStore*> store_{nullptr};
    std::string device_;
    std::map<std::int64_t, Row> rows_; // what the store holds
    bool failing_ = false;
    std::string failure_;
};

} // namespace celloblip
