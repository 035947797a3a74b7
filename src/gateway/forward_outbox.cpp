/*
 * Keeps reports for scripts and the webhook in the state store and in memory, and sends them until
 * they are accepted. Each public entry point goes through Keep, which commits the row and makes
 * the entry ready; Pump starts ready entries while their kind has a free slot; Finished removes a
 * delivered one or schedules the next attempt, then pumps again. An entry not in flight stands in
 * ready_ or in timed_, and failedAt_ holds the failed ones a success may bring forward. Those
 * sets, entries_ and the per-kind counters must change together. The store must outlive the
 * outbox, whose destructor still writes to it.
 */
#include "forward_outbox.h"

#include "blip_report.h"
#include "event_webhook.h"
#include "event_webhook_post.h"
#include "outcome_report_request.h"
#include "text_lines.h"
#include "url_encoding.h"

#include <QPointer>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <utility>

namespace celloblip {

namespace {

constexpr char kFieldSeparator = ';';
constexpr std::string_view kBlipMark = "blip";
constexpr std::string_view kUtf8Mark = "u8";
constexpr std::string_view kOutcomeMark = "report";
constexpr std::string_view kUssdMark = "ussd";

// "<mark>;<query>": a query is value-encoded already, so it holds no ";".
std::optional<std::string> ParseQueryLine(std::string_view line, std::string_view mark) {
    const std::vector<std::string_view> fields = SplitFields(line, kFieldSeparator);
    // Exactly two fields: a second ";" or an empty query means the line is not one of these.
    if (fields.size() != 2 || fields[0] != mark || fields[1].empty()) return std::nullopt;
    return std::string(fields[1]);
}
constexpr int kMaxDelayUnits = 60;

} // namespace

std::string FormatOutboxLine(const ForwardedSms& sms) {
    return (sms.utf8 ? std::string(kUtf8Mark) + kFieldSeparator : std::string()) +
           EncodeUrlValue(sms.device) + kFieldSeparator + EncodeUrlValue(sms.sender) +
           kFieldSeparator + EncodeUrlValue(sms.timeStamp) + kFieldSeparator +
           EncodeUrlValue(sms.text);
}

std::optional<ForwardedSms> ParseOutboxLine(std::string_view line) {
    std::vector<std::string_view> fields = SplitFields(line, kFieldSeparator);
    // The field count decides along with the mark, so a four-field line whose device is "u8" still
    // reads as a forward without the UTF-8 flag.
    const bool utf8 = fields.size() == 5 && fields[0] == kUtf8Mark;
    if (utf8) fields.erase(fields.begin());
    if (fields.size() != 4) return std::nullopt;
    std::array<std::string, 4> values;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto value = DecodeUrlValue(fields[i]);
        // One field that cannot be decoded rejects the whole line rather than giving a forward
        // with a part missing.
        if (!value) return std::nullopt;
        values[i] = std::move(*value);
    }
    // Filled by position: the order must match both FormatOutboxLine and the members of
    // ForwardedSms.
    return ForwardedSms{values[0], values[1], values[2], values[3], utf8};
}

std::string FormatBlipLine(const KeptBlipReport& blip) {
    return std::string(kBlipMark) + kFieldSeparator + EncodeUrlValue(blip.caller) +
           kFieldSeparator + EncodeUrlValue(blip.ownNumber);
}

std::optional<KeptBlipReport> ParseBlipLine(std::string_view line) {
    const std::vector<std::string_view> fields = SplitFields(line, kFieldSeparator);
    if (fields.size() != 3 || fields[0] != kBlipMark) return std::nullopt;
    auto caller = DecodeUrlValue(fields[1]);
    auto own = DecodeUrlValue(fields[2]);
    if (!caller || !own) return std::nullopt;
    return KeptBlipReport{std::move(*caller), std::move(*own)};
}

std::string FormatOutcomeLine(const std::string& query) {
    return std::string(kOutcomeMark) + kFieldSeparator + query;
}

std::optional<std::string> ParseOutcomeLine(std::string_view line) {
    return ParseQueryLine(line, kOutcomeMark);
}

std::string FormatUssdLine(const std::string& query) {
    return std::string(kUssdMark) + kFieldSeparator + query;
}

std::optional<std::string> ParseUssdLine(std::string_view line) {
    return ParseQueryLine(line, kUssdMark);
}

OutboxReport ReportOf(const ForwardedSms& sms) {
    OutboxReport report;
    report.device = sms.device;
    report.sender = sms.sender;
    report.timeStamp = sms.timeStamp;
    report.text = sms.text;
    report.utf8 = sms.utf8;
    return report;
}

OutboxReport ReportOf(const KeptBlipReport& blip) {
    OutboxReport report;
    report.caller = blip.caller;
    report.ownNumber = blip.ownNumber;
    return report;
}

OutboxReport QueryReport(const std::string& query) {
    OutboxReport report;
    report.query = query;
    return report;
}

ForwardedSms ForwardOf(const OutboxReport& report) {
    return {report.device, report.sender, report.timeStamp, report.text, report.utf8};
}

std::chrono::milliseconds RetryDelay(int failures, std::chrono::milliseconds unit) {
    int units = 1;
    // Doubles once per failure after the first: 1, 2 and 3 failures give 1, 2 and 4 units; 7 give
    // 64, cut to 60 below. Stopping at the limit also keeps a long run of failures from
    // overflowing the int.
    for (int i = 1; i < failures && units < kMaxDelayUnits; ++i)
        units *= 2;
    return unit * std::min(units, kMaxDelayUnits);
}

ForwardOutbox::ForwardOutbox(QObject* replyWindow, ScriptUrl scriptUrl, StateStore* store,
                             std::chrono::milliseconds retryInterval,
                             std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), replyWindow_(replyWindow), scriptUrl_(std::move(scriptUrl)), store_(store),
      unit_(retryInterval), timeout_(timeout) {
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &ForwardOutbox::Pump);
    sweepTimer_.setInterval(unit_);
    connect(&sweepTimer_, &QTimer::timeout, this, &ForwardOutbox::GiveUpOld);
    sweepTimer_.start();
    Load();
    // Taken over without a signal: WaitingChanged tells of changes from what was loaded here. The
    // first pump is queued, so URLs, keep days and clock set before the event loop runs already
    // apply to it.
    reportedCount_ = WaitingCount();
    // What the last run left goes once the event loop runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            GiveUpOld();
            Pump();
        },
        Qt::QueuedConnection);
}

ForwardOutbox::~ForwardOutbox() {
    // Removals still queued for the event loop would be lost with the object, and their reports
    // would be sent again at the next start.
    FlushDelivered();
}

void ForwardOutbox::AttachStore(StateStore* store) {
    if (store_ == store) return;
    // The ids in delivered_ belong to the old store, so they must be removed there before the
    // pointer changes.
    FlushDelivered();
    store_ = store;
    Clear();
    Load();
    GiveUpOld();
    Pump();
    ReportCount();
}

void ForwardOutbox::Clear() {
    entries_.clear();
    for (auto& ready : ready_)
        ready.clear();
    timed_.clear();
    for (auto& failed : failedAt_)
        failed.clear();
    inFlight_ = {};
    total_ = {};
    firstFlight_ = {};
}

void ForwardOutbox::SetKeepDays(int days) {
    // Zero or negative days count as one, so a bad setting cannot give up reports at once.
    keepSeconds_ = std::int64_t{std::max(days, 1)} * 86400;
}

// Wall time, because `created` is stored and compared again after a restart, where a steady
// clock's values mean nothing. Retry times use the steady clock instead, so setting the system
// time does not shift them.
std::int64_t ForwardOutbox::Now() const {
    if (wallClock_) return wallClock_();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool ForwardOutbox::Forward(const ForwardedSms& sms) {
    Entry entry;
    entry.kind = Kind::Forward;
    entry.sms = sms;
    return Keep(std::move(entry), ReportOf(sms));
}

bool ForwardOutbox::ReportBlip(const KeptBlipReport& blip) {
    Entry entry;
    entry.kind = Kind::Blip;
    entry.blip = blip;
    return Keep(std::move(entry), ReportOf(blip));
}

bool ForwardOutbox::ReportOutcome(const std::string& query) {
    Entry entry;
    entry.kind = Kind::Outcome;
    entry.query = query;
    return Keep(std::move(entry), QueryReport(query));
}

bool ForwardOutbox::ReportUssd(const std::string& query) {
    Entry entry;
    entry.kind = Kind::Ussd;
    entry.query = query;
    return Keep(std::move(entry), QueryReport(query));
}

bool ForwardOutbox::ReportEvent(const std::string& envelope) {
    Entry entry;
    entry.kind = Kind::Event;
    entry.query = envelope;
    return Keep(std::move(entry), QueryReport(envelope));
}

// Committed before it is sent: a crash during the request loses nothing.
bool ForwardOutbox::Keep(Entry entry, const OutboxReport& report) {
    // False leaves the report with the caller: nothing has been added in memory yet, neither here
    // nor when the store gives no id below.
    if (!store_) return false;
    entry.created = Now();
    const auto id = store_->AddOutbox(static_cast<int>(entry.kind), report, entry.created);
    if (!id) return false;
    ++total_[static_cast<std::size_t>(entry.kind)];
    MakeReady(*id, entries_.emplace(*id, std::move(entry)).first->second);
    // Pump comes before ReportCount: a forward that starts at once is in its first flight and not
    // waiting, so no signal goes out for a wait that never was.
    Pump();
    ReportCount();
    return true;
}

std::vector<std::pair<std::string, std::int64_t>> ForwardOutbox::LastSuccesses() const {
    const auto at = [&](Kind kind) { return lastSuccess_[static_cast<std::size_t>(kind)]; };
    return {{"forward", at(Kind::Forward)},
            {"blip", at(Kind::Blip)},
            {"report", at(Kind::Outcome)},
            {"ussd", at(Kind::Ussd)},
            {"webhook", at(Kind::Event)}};
}

void ForwardOutbox::RetryNow() {
    // MakeReady touches ready_ and not timed_, so the loop may run over timed_ and clear it
    // afterwards. The failure count stays: a report that failed three times and fails again now
    // waits 8 units, not 1.
    for (const auto& [due, id] : timed_) {
        Entry& entry = entries_.at(id);
        entry.due = Clock::time_point{};
        entry.early = false;
        MakeReady(id, entry);
    }
    timed_.clear();
    for (auto& failed : failedAt_)
        failed.clear();
    Pump();
}

void ForwardOutbox::MakeReady(std::int64_t id, const Entry& entry) {
    ready_[static_cast<std::size_t>(entry.kind)].insert(id);
}

// Takes an entry that is not in flight out of wherever it stands.
void ForwardOutbox::Unschedule(std::int64_t id, const Entry& entry) {
    // Erasing a key that is not there does nothing, so all three sets are tried. The entry must
    // still hold the `due` and `failedAt` it was filed under, or its keys stay behind and later
    // lead to an id that is gone.
    const auto k = static_cast<std::size_t>(entry.kind);
    ready_[k].erase(id);
    timed_.erase({entry.due, id});
    failedAt_[k].erase({entry.failedAt, id});
}

int ForwardOutbox::WaitingCount() const {
    // With three forwards kept and two of them in their first attempt, one is waiting. A retry or
    // an entry from an earlier run counts as waiting even while its request runs.
    return total_[0] - firstFlight_[0];
}

int ForwardOutbox::WaitingBlipCount() const {
    return total_[1] - firstFlight_[1];
}

OutboxView ForwardOutbox::Tally() const {
    OutboxView view;
    view.forwards = total_[static_cast<std::size_t>(Kind::Forward)];
    view.blips = total_[static_cast<std::size_t>(Kind::Blip)];
    // USSD answers are counted with the outcomes.
    view.outcomes = total_[static_cast<std::size_t>(Kind::Outcome)] +
                    total_[static_cast<std::size_t>(Kind::Ussd)];
    view.events = total_[static_cast<std::size_t>(Kind::Event)];
    // Entries are kept in the order they came, so the first one is the oldest.
    if (!entries_.empty())
        view.oldestAge = std::chrono::duration_cast<std::chrono::seconds>(
            Clock::now() - entries_.begin()->second.keptAt);
    return view;
}

std::string ForwardOutbox::UrlOf(Kind kind) const {
    const ScriptUrl& url = kind == Kind::Forward ? scriptUrl_
                           : kind == Kind::Blip  ? blipScriptUrl_
                           : kind == Kind::Ussd  ? ussdScriptUrl_
                           : kind == Kind::Event ? webhookUrl_
                                                 : reportScriptUrl_;
    // Asked anew for each round and each attempt, so a changed URL applies to reports already
    // kept. With no function set the URL is empty.
    return url ? url() : std::string();
}

// Lets the reports whose time has come go, then starts, oldest first, every
// report that may go while its script has a free slot.
void ForwardOutbox::Pump() {
    const auto now = Clock::now();
    // timed_ is sorted by due time, so the loop ends at the first entry whose time has not come.
    while (!timed_.empty() && timed_.begin()->first <= now) {
        const std::int64_t id = timed_.begin()->second;
        timed_.erase(timed_.begin());
        Entry& entry = entries_.at(id);
        // Its wait is over, so it must leave failedAt_ too; otherwise a later success would look
        // for it in timed_ and make it ready a second time.
        failedAt_[static_cast<std::size_t>(entry.kind)].erase({entry.failedAt, id});
        entry.early = false;
        MakeReady(id, entry);
    }
    for (std::size_t k = 0; k < ready_.size(); ++k) {
        std::set<std::int64_t>& ready = ready_[k];
        if (ready.empty() || inFlight_[k] >= kMaxInFlight ||
            !IsScriptConfigured(UrlOf(static_cast<Kind>(k))))
            continue;
        while (!ready.empty() && inFlight_[k] < kMaxInFlight) {
            const std::int64_t id = *ready.begin();
            // Leaves the ready set before it is sent, so that no later pump starts a second
            // request for it.
            ready.erase(ready.begin());
            Send(id, entries_.at(id));
        }
    }
    ArmTimer();
}

void ForwardOutbox::Send(std::int64_t id, Entry& entry) {
    const auto k = static_cast<std::size_t>(entry.kind);
    entry.inFlight = true;
    // Loaded entries are excluded because WaitingCount already includes them; the flag is kept in
    // the entry so that Finished takes back exactly what was added here.
    entry.firstFlight = entry.failures == 0 && !entry.fromStore;
    if (entry.firstFlight) ++firstFlight_[k];
    ++inFlight_[k];
    entry.sentAt = Clock::now();
    QPointer<ForwardOutbox> self(this);
    // Holds the id and a guarded pointer, not the entry: by the time the answer comes, the entry
    // or the whole outbox may be gone.
    auto done = [self, id](bool delivered) {
        if (self) self->Finished(id, delivered);
    };
    // The same id at every attempt and after a restart: a script can drop a
    // repeat whose answer we never saw.
    const std::string msgId = requestIds_ ? "&msgid=" + std::to_string(id) : std::string();
    if (entry.kind == Kind::Forward)
        SmsForward::Start(replyWindow_, UrlOf(entry.kind), entry.sms, timeout_, done, msgId);
    else if (entry.kind == Kind::Blip)
        BlipReport::Start(replyWindow_, UrlOf(entry.kind), entry.blip.caller, entry.blip.ownNumber,
                          timeout_, done, msgId);
    else if (entry.kind == Kind::Event)
        // The event's id is its row's: the same at every attempt and after a
        // restart, so a receiver drops a repeat whose answer we never saw.
        EventWebhookPost::Start(replyWindow_, UrlOf(entry.kind), CloudEventBody(entry.query, id),
                                timeout_, done);
    else
        OutcomeReportRequest::Start(replyWindow_, UrlOf(entry.kind), entry.query + msgId, timeout_,
                                    done);
}

void ForwardOutbox::Finished(std::int64_t id, bool delivered) {
    const auto it = entries_.find(id);
    // AttachStore may have cleared the entry while its request ran.
    if (it == entries_.end()) return;
    Entry& entry = it->second;
    const auto k = static_cast<std::size_t>(entry.kind);
    entry.inFlight = false;
    --inFlight_[k];
    if (entry.firstFlight) --firstFlight_[k];
    entry.firstFlight = false;
    const auto now = Clock::now();
    if (delivered) {
        lastSuccess_[k] = Now();
        // Copied because the entry is erased before the loop below compares against it.
        const auto sentAt = entry.sentAt;
        --total_[k];
        entries_.erase(it);
        delivered_.push_back(id);
        if (!flushQueued_) {
            flushQueued_ = true;
            QMetaObject::invokeMethod(this, &ForwardOutbox::FlushDelivered, Qt::QueuedConnection);
        }
        // This script answers again: what it failed before this one was sent
        // need not wait for its time. Another script's failures wait theirs,
        // and one brought forward that fails again waits its whole delay.
        std::set<TimedId>& failed = failedAt_[k];
        // Sorted by failure time, so the loop stops at the first failure that is too recent. If
        // this report was sent at second 12, one that failed at second 10 is brought forward; one
        // that failed at second 13 is not, as this success says nothing newer about the script.
        while (!failed.empty() && failed.begin()->first < sentAt) {
            const std::int64_t otherId = failed.begin()->second;
            failed.erase(failed.begin());
            Entry& other = entries_.at(otherId);
            // The key holds the old due time, so it must be erased before `due` changes.
            timed_.erase({other.due, otherId});
            other.due = now;
            other.early = true;
            MakeReady(otherId, other);
        }
    } else {
        ++entry.failures;
        entry.failedAt = now;
        entry.due = now + RetryDelay(entry.failures, unit_);
        timed_.insert({entry.due, id});
        // An entry that was brought forward stays out of failedAt_, so further successes leave it
        // alone for this wait. Without that, a report the script keeps refusing would be sent
        // again after every success. Pump clears `early` when the wait ends, and the next failure
        // is filed here again.
        if (!entry.early) failedAt_[k].insert({entry.failedAt, id});
        entry.early = false;
    }
    // The finished request freed a slot, which a ready report of the same kind can take now.
    Pump();
    ReportCount();
}

// A delivered report whose removal is lost (a crash before this commit) is
// sent again at the next start: a repeat, never a loss; with "request_ids"
// the script knows it by its id.
void ForwardOutbox::FlushDelivered() {
    flushQueued_ = false;
    if (delivered_.empty() || !store_) return;
    // When the removal fails the ids stay in the list and go with the next flush.
    if (store_->RemoveOutbox(delivered_)) delivered_.clear();
}

// Reports older than the keep days leave for the dead letters, in one
// transaction; the gateway names them in the call log.
void ForwardOutbox::GiveUpOld() {
    if (!store_) return;
    const std::int64_t now = Now();
    std::vector<std::int64_t> old;
    std::array<int, kKinds> counts{};
    // Entries in flight are passed over, since their answer may still be a success; a later sweep
    // looks again. The limit itself is still kept: with 7 days, an age of 604800 seconds stays and
    // 604801 goes.
    for (const auto& [id, entry] : entries_)
        if (!entry.inFlight && now - entry.created > keepSeconds_) {
            old.push_back(id);
            ++counts[static_cast<std::size_t>(entry.kind)];
        }
    if (old.empty()) {
        deadLetters_ = static_cast<int>(store_->DeadLetterCount());
        return;
    }
    // Memory follows the store: if the move fails, the entries stay scheduled as they were and the
    // next sweep tries again.
    if (!store_->MoveToDeadLetters(old, now)) return;
    for (const std::int64_t id : old) {
        const auto it = entries_.find(id);
        --total_[static_cast<std::size_t>(it->second.kind)];
        // Must come before the erase, which destroys the times that Unschedule needs.
        Unschedule(id, it->second);
        entries_.erase(it);
    }
    deadLetters_ = static_cast<int>(store_->DeadLetterCount());
    // Outcomes, USSD answers and events share the third number.
    emit EntriesGivenUp(counts[0], counts[1], counts[2] + counts[4] + counts[5], deadLetters_);
    ReportCount();
}

// The next due report, or a look every unit for a script that was configured
// meanwhile without RetryNow.
void ForwardOutbox::ArmTimer() {
    if (entries_.empty()) {
        retryTimer_.stop();
        return;
    }
    auto wait = unit_;
    // With a unit of 60 s and the next report due in 15 s the timer runs 15 s; with nothing due
    // sooner it runs the full unit. A due time already past counts as zero.
    if (!timed_.empty())
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
                                  timed_.begin()->first - Clock::now(), Clock::duration::zero())));
    // At least 1 ms: the cast cuts a rest of 0.4 ms to 0, and a timer of 0 would fire at every
    // turn of the event loop until the report is due.
    retryTimer_.start(std::max(wait, std::chrono::milliseconds(1)));
}

void ForwardOutbox::ReportCount() {
    const int count = WaitingCount();
    // Called after every step that may move the count, so that one step gives at most one signal.
    if (count == reportedCount_) return;
    reportedCount_ = count;
    emit WaitingChanged(count);
}

void ForwardOutbox::Load() {
    if (!store_) return;
    // Loaded entries start with no failures and are ready at once, so a restart begins their retry
    // delays anew. Their age for giving up still runs from the stored `created`.
    for (OutboxRow& row : store_->Outbox()) {
        Entry entry;
        entry.kind = static_cast<Kind>(row.kind);
        entry.created = row.created;
        entry.fromStore = true;
        // A row no version of ours could read stays in the store as it is.
        if (!row.report.line.empty()) continue;
        if (entry.kind == Kind::Forward)
            entry.sms = ForwardOf(row.report);
        else if (entry.kind == Kind::Blip)
            entry.blip = {row.report.caller, row.report.ownNumber};
        else if (entry.kind == Kind::Outcome || entry.kind == Kind::Ussd ||
                 entry.kind == Kind::Event)
            entry.query = row.report.query;
        else
            continue;
        // Kinds other than the five handled above have been skipped by now, so the value is a
        // valid index into the per-kind arrays.
        ++total_[static_cast<std::size_t>(entry.kind)];
        MakeReady(row.id, entries_.emplace(row.id, std::move(entry)).first->second);
    }
    deadLetters_ = static_cast<int>(store_->DeadLetterCount());
}

} // namespace celloblip
