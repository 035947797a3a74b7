#pragma once

#include "command_queue.h"

#include <QString>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A device's SMS parts waiting to be sent, kept on disk so that a stop, a
// crash or a restart loses none and sends none twice.
namespace celloblip {

/// What a kept queue file holds: the parts still to send and the parts whose
/// AT+CMGS had gone out without an answer when the program ended. Those may
/// or may not have reached the network, so they are reported, never resent.
struct KeptSendQueueContents {
    std::deque<QueuedPart> waiting;
    std::vector<std::string> outcomeUnknown;
};

/// The file text: a header line, then one part a line ("W" waiting or "S"
/// sent without an answer, the retry count, the queue line with '%', CR and
/// LF escaped). A 16-bit part's queue line has an eighth field with its
/// whole text (SplitSmsText16); files of lines without it read as before.
std::string FormatKeptSendQueue(const std::deque<QueuedPart>& parts, bool headSent);
/// Reads FormatKeptSendQueue's text; lines it cannot read are skipped.
KeptSendQueueContents ParseKeptSendQueue(std::string_view text);

/// One device's queue file. Written by the main thread (new parts) and the
/// worker (each attempt); the lock keeps the file in step with the queue.
class KeptSendQueue {
public:
    /// An empty path keeps nothing.
    void SetPath(const QString& path);
    bool Enabled() const;

    /// Writes the queue as it is now; `headSent` marks its head as on the air
    /// (AT+CMGS out, no answer yet) or not, and without it the head keeps its
    /// mark (new parts queued while the head is on the air). A failed write
    /// is reported once (TakeFailure) until a write succeeds again.
    void Save(const SendQueueT& queue, std::optional<bool> headSent = std::nullopt);
    /// The file's contents for a new worker. Parts whose outcome is unknown
    /// leave the file, as the caller reports them; the waiting ones stay
    /// until they are sent.
    KeptSendQueueContents Take();
    /// Parts in the file (the last saved queue).
    int Count() const;
    /// The reason of the last failed write or read, once; "" otherwise.
    std::string TakeFailure();

private:
    mutable std::mutex mutex_;
    QString path_;
    int count_ = 0;
    bool headSent_ = false;
    bool failing_ = false;
    std::string failure_;
};

} // namespace celloblip
