/*
 * Keeps a device's unsent SMS parts as rows of the state store, in step with the live queue. Save
 * compares the queue with rows_, the copy of what the store holds, and writes only the
 * differences. Take reads the rows back for a new worker and separates those marked as on the air,
 * whose outcome is unknown. A part and its row are tied together by keptId. Locks are taken in one
 * order: the store's, then mutex_, then the queue's own. The functions before the class turn parts
 * into text or columns and back.
 */
#include "kept_send_queue.h"

#include "charsets.h"
#include "sms_splitter.h"

#include <charconv>
#include <exception>
#include <set>

namespace celloblip {

namespace {

constexpr std::string_view kHeader = "# CelloBlip send queue 1";

std::string EscapeLine(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        // The '%' is escaped as well, so a line that already holds the text "%0D" is kept as
        // "%250D" and comes back unchanged.
        if (c == '%')
            out += "%25";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

std::string UnescapeLine(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Near the end substr gives fewer than three characters, so a lone "%" or "%2" matches
        // nothing and is copied as it stands.
        const std::string_view rest = line.substr(i, 3);
        if (rest == "%25" || rest == "%0D" || rest == "%0A") {
            out += rest == "%25" ? '%' : rest == "%0D" ? '\r' : '\n';
            i += 2;
        } else {
            out += line[i];
        }
    }
    return out;
}

} // namespace

std::string FormatKeptSendQueue(const std::deque<QueuedPart>& parts, bool headSent) {
    std::string text(kHeader);
    text += '\n';
    bool head = true;
    for (const QueuedPart& part : parts) {
        text += head && headSent ? 'S' : 'W';
        text += ';' + std::to_string(part.RetryCount) + ';' + EscapeLine(part.line) + '\n';
        head = false;
    }
    return text;
}

KeptSendQueueContents ParseKeptSendQueue(std::string_view text) {
    KeptSendQueueContents contents;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The header needs no case of its own: it starts with '#' and is skipped here like any
        // line without a known mark.
        if (line.size() < 4 || (line[0] != 'W' && line[0] != 'S') || line[1] != ';') continue;
        const std::size_t separator = line.find(';', 2);
        if (separator == std::string_view::npos) continue;
        int retries = 0;
        const auto [at, error] = std::from_chars(line.data() + 2, line.data() + separator, retries);
        // The number must fill its whole field: "W;2x;..." stops at the 'x' and the line is
        // skipped, as is one with an empty count.
        if (error != std::errc() || at != line.data() + separator) continue;
        std::string part = UnescapeLine(line.substr(separator + 1));
        if (part.empty()) continue;
        if (line[0] == 'S')
            contents.outcomeUnknown.push_back(std::move(part));
        else
            contents.waiting.push_back({std::move(part), retries});
    }
    return contents;
}

// A line that does not come back the same from its fields is kept whole:
// the queue gets back exactly what it kept.
PartFields PartFieldsOf(std::string_view line) {
    PartFields whole;
    whole.line = std::string(line);
    SendQueueLine fields;
    try {
        fields = ParseSendQueueLine(line);
    } catch (const std::exception&) {
        return whole;
    }
    // Formatting the fields again is the test: any difference from the original line, however
    // small, means that the columns would lose something.
    if (FormatSendQueueLine(fields) != line) return whole;
    PartFields part;
    part.tpduLength = fields.tpduLength;
    part.pdu = fields.pdu;
    part.partText = fields.partText;
    part.marker = fields.marker;
    part.partNumber = fields.partNumber;
    part.partCount = fields.partCount;
    part.number = fields.number;
    if (!fields.text16.empty()) part.text16Hex = Ucs2HexEncode(fields.text16);
    return part;
}

std::string QueueLineOf(const PartFields& part) {
    // PartFieldsOf fills either the whole line or the single fields, so a non-empty line decides.
    if (!part.line.empty()) return part.line;
    return FormatSendQueueLine({part.tpduLength, part.pdu, part.partText, part.marker,
                                part.partNumber, part.partCount, part.number,
                                QueueText16(part.text16Hex)});
}

// The rows are read before our lock is taken: the store's lock comes first
// in every caller.
void KeptSendQueue::Attach(StateStore* store, std::string device) {
    std::map<std::int64_t, Row> rows;
    if (store)
        for (const KeptPartRow& row : store->Parts(device))
            rows[row.id] = {row.retries, row.onAir};
    std::lock_guard lock(mutex_);
    store_ = store;
    device_ = std::move(device);
    rows_ = std::move(rows);
}

bool KeptSendQueue::Enabled() const {
    return store_ != nullptr;
}

// Needs mutex_ held and a store attached. Only the first failure of a run sets the text; failing_
// stays set after TakeFailure has emptied it, so a store that keeps failing is not reported at
// every save.
void KeptSendQueue::Failed(const std::string& what) {
    if (!failing_)
        failure_ = "cannot " + what + ": " + store_.load()->Failure() +
                   "; they are lost if the program ends";
    failing_ = true;
}

// The store's lock first, then ours, in every caller: the main thread may
// come here inside a transaction of its own.
void KeptSendQueue::Save(SendQueueT& queue, std::optional<bool> headSent) {
    // The atomic is read once, so the null test and the uses after it see the same store.
    StateStore* store = store_;
    if (!store) return;
    StateStore::Transaction transaction(*store);
    std::lock_guard lock(mutex_);
    bool ok = true;
    // The comparison runs under the queue's lock, so the other thread cannot add or remove a part
    // halfway; Sync must therefore not call the queue's own methods.
    queue.Update([&](std::deque<QueuedPart>& parts) { ok = Sync(parts, headSent); });
    if (ok && transaction.Commit()) {
        failing_ = false;
        return;
    }
    Failed("keep the waiting SMS parts");
    // Rolled back: what the store holds is read again.
    rows_.clear();
    for (const KeptPartRow& row : store->Parts(device_))
        rows_[row.id] = {row.retries, row.onAir};
}

bool KeptSendQueue::Sync(std::deque<QueuedPart>& parts, std::optional<bool> headSent) {
    StateStore& store = *store_;
    std::set<std::int64_t> present;
    for (const QueuedPart& part : parts)
        if (part.keptId != 0) present.insert(part.keptId);
    // A kept row whose id no queued part carries belongs to a part that has left the queue.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        if (!store.RemovePart(it->first)) return false;
        it = rows_.erase(it);
    }
    bool head = true;
    for (QueuedPart& part : parts) {
        const auto row = rows_.find(part.keptId);
        bool onAir = row != rows_.end() && row->second.onAir;
        // Only the front part takes the new mark. With parts A and B and headSent true, A is
        // marked as on the air and B keeps the mark of its row.
        if (head && headSent) onAir = *headSent;
        head = false;
        // Covers a part never kept (id 0) and one whose id rows_ no longer lists; both get a new
        // row and a new id.
        if (row == rows_.end()) {
            const auto id = store.AddPart(device_, PartFieldsOf(part.line), part.RetryCount, onAir);
            if (!id) return false;
            part.keptId = *id;
            rows_[*id] = {part.RetryCount, onAir};
        } else if (row->second.retries != part.RetryCount || row->second.onAir != onAir) {
            if (!store.UpdatePart(part.keptId, part.RetryCount, onAir)) return false;
            row->second = {part.RetryCount, onAir};
        }
    }
    return true;
}

KeptSendQueueContents KeptSendQueue::Take(const std::function<void(const std::string&)>& report) {
    StateStore* store = store_;
    if (!store) return {};
    StateStore::Transaction transaction(*store);
    KeptSendQueueContents contents;
    bool removed = true;
    {
        std::lock_guard lock(mutex_);
        for (const KeptPartRow& row : store->Parts(device_)) {
            if (!row.onAir) {
                // The row's id goes along, so the next Save finds the row instead of adding the
                // part again. These parts must be back in the queue before that Save, which would
                // otherwise remove their rows.
                contents.waiting.push_back({QueueLineOf(row.part), row.retries, row.id});
                continue;
            }
            contents.outcomeUnknown.push_back(QueueLineOf(row.part));
            // Reported now, so not again at the next start.
            removed = removed && store->RemovePart(row.id);
        }
    }
    // Lines are reported only after every removal went through, and inside the still open
    // transaction, so both are committed together.
    if (removed && report)
        for (const std::string& line : contents.outcomeUnknown)
            report(line);
    // A failed removal ends the test before Commit is tried.
    if ((!removed || !transaction.Commit()) && !contents.outcomeUnknown.empty()) {
        std::lock_guard lock(mutex_);
        failure_ = "cannot note the SMS parts of unknown outcome as reported: " + store->Failure() +
                   "; they may be reported again at the next start";
    }
    std::lock_guard lock(mutex_);
    // The removed rows must leave the copy too, or the next Save would try to remove them again.
    rows_.clear();
    for (const KeptPartRow& row : store->Parts(device_))
        rows_[row.id] = {row.retries, row.onAir};
    return contents;
}

void KeptSendQueue::SaveWith(SendQueueT& queue, const std::function<void()>& report) {
    StateStore* store = store_;
    if (!store) {
        report();
        return;
    }
    StateStore::Transaction transaction(*store);
    report();
    // The reported part is already out of the queue, so false applies to the part now in front.
    // Save locks mutex_ itself, so it must not be held here.
    Save(queue, false);
    if (transaction.Commit()) return;
    std::lock_guard lock(mutex_);
    Failed("note an SMS part of unknown outcome as reported");
}

int KeptSendQueue::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
}

std::string KeptSendQueue::TakeFailure() {
    std::lock_guard lock(mutex_);
    std::string failure;
    failure.swap(failure_);
    return failure;
}

} // namespace celloblip
