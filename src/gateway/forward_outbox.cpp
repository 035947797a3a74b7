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
constexpr std::string_view kEventMark = "event;";

// "<mark>;<query>": a query is value-encoded already, so it holds no ";".
std::optional<std::string> ParseQueryLine(std::string_view line, std::string_view mark) {
    const std::vector<std::string_view> fields = SplitFields(line, kFieldSeparator);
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
    const bool utf8 = fields.size() == 5 && fields[0] == kUtf8Mark;
    if (utf8) fields.erase(fields.begin());
    if (fields.size() != 4) return std::nullopt;
    std::array<std::string, 4> values;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto value = DecodeUrlValue(fields[i]);
        if (!value) return std::nullopt;
        values[i] = std::move(*value);
    }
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

std::string FormatEventLine(const std::string& envelope) {
    return std::string(kEventMark) + envelope;
}

// The envelope is JSON and may hold ";": only the mark is split off.
std::optional<std::string> ParseEventLine(std::string_view line) {
    if (!line.starts_with(kEventMark) || line.size() == kEventMark.size()) return std::nullopt;
    return std::string(line.substr(kEventMark.size()));
}

std::chrono::milliseconds RetryDelay(int failures, std::chrono::milliseconds unit) {
    int units = 1;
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
    FlushDelivered();
}

void ForwardOutbox::AttachStore(StateStore* store) {
    if (store_ == store) return;
    FlushDelivered();
    store_ = store;
    entries_.clear();
    inFlight_ = {};
    total_ = {};
    firstFlight_ = {};
    failed_ = 0;
    Load();
    GiveUpOld();
    Pump();
    ReportCount();
}

void ForwardOutbox::SetKeepDays(int days) {
    keepSeconds_ = std::int64_t{std::max(days, 1)} * 86400;
}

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
    return Keep(std::move(entry), FormatOutboxLine(sms));
}

bool ForwardOutbox::ReportBlip(const KeptBlipReport& blip) {
    Entry entry;
    entry.kind = Kind::Blip;
    entry.blip = blip;
    return Keep(std::move(entry), FormatBlipLine(blip));
}

bool ForwardOutbox::ReportOutcome(const std::string& query) {
    Entry entry;
    entry.kind = Kind::Outcome;
    entry.query = query;
    return Keep(std::move(entry), FormatOutcomeLine(query));
}

bool ForwardOutbox::ReportUssd(const std::string& query) {
    Entry entry;
    entry.kind = Kind::Ussd;
    entry.query = query;
    return Keep(std::move(entry), FormatUssdLine(query));
}

bool ForwardOutbox::ReportEvent(const std::string& envelope) {
    Entry entry;
    entry.kind = Kind::Event;
    entry.query = envelope;
    return Keep(std::move(entry), FormatEventLine(envelope));
}

// Committed before it is sent: a crash during the request loses nothing.
bool ForwardOutbox::Keep(Entry entry, const std::string& body) {
    if (!store_) return false;
    entry.created = Now();
    const auto id = store_->AddOutbox(static_cast<int>(entry.kind), body, entry.created);
    if (!id) return false;
    ++total_[static_cast<std::size_t>(entry.kind)];
    entries_.emplace(*id, std::move(entry));
    Pump();
    ReportCount();
    return true;
}

void ForwardOutbox::RetryNow() {
    for (auto& [id, entry] : entries_)
        if (!entry.inFlight) entry.due = Clock::time_point{};
    Pump();
}

int ForwardOutbox::WaitingCount() const {
    return total_[0] - firstFlight_[0];
}

int ForwardOutbox::WaitingBlipCount() const {
    return total_[1] - firstFlight_[1];
}

OutboxView ForwardOutbox::Tally() const {
    OutboxView view;
    const Clock::time_point now = Clock::now();
    for (const auto& [id, entry] : entries_) {
        int& count = entry.kind == Kind::Forward ? view.forwards
                     : entry.kind == Kind::Blip  ? view.blips
                     : entry.kind == Kind::Event ? view.events
                                                 : view.outcomes; // USSD answers too
        ++count;
        view.oldestAge = std::max(
            view.oldestAge, std::chrono::duration_cast<std::chrono::seconds>(now - entry.keptAt));
    }
    return view;
}

std::string ForwardOutbox::UrlOf(Kind kind) const {
    const ScriptUrl& url = kind == Kind::Forward ? scriptUrl_
                           : kind == Kind::Blip  ? blipScriptUrl_
                           : kind == Kind::Ussd  ? ussdScriptUrl_
                           : kind == Kind::Event ? webhookUrl_
                                                 : reportScriptUrl_;
    return url ? url() : std::string();
}

// Starts, oldest first, every report that may go now while its script has
// a free slot.
void ForwardOutbox::Pump() {
    const auto now = Clock::now();
    std::array<bool, kKinds> open{};
    for (std::size_t k = 0; k < open.size(); ++k)
        open[k] = inFlight_[k] < kMaxInFlight && total_[k] > inFlight_[k] &&
                  IsScriptConfigured(UrlOf(static_cast<Kind>(k)));
    for (auto& [id, entry] : entries_) {
        if (std::none_of(open.begin(), open.end(), [](bool o) { return o; })) break;
        const auto k = static_cast<std::size_t>(entry.kind);
        if (!open[k] || entry.inFlight || entry.due > now) continue;
        Send(id, entry);
        open[k] = inFlight_[k] < kMaxInFlight;
    }
    ArmTimer();
}

void ForwardOutbox::Send(std::int64_t id, Entry& entry) {
    const auto k = static_cast<std::size_t>(entry.kind);
    if (entry.failures > 0) --failed_;
    entry.inFlight = true;
    entry.firstFlight = entry.failures == 0 && !entry.fromStore;
    if (entry.firstFlight) ++firstFlight_[k];
    ++inFlight_[k];
    entry.sentAt = Clock::now();
    QPointer<ForwardOutbox> self(this);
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
    if (it == entries_.end()) return;
    Entry& entry = it->second;
    const auto k = static_cast<std::size_t>(entry.kind);
    entry.inFlight = false;
    --inFlight_[k];
    if (entry.firstFlight) --firstFlight_[k];
    entry.firstFlight = false;
    const auto now = Clock::now();
    if (delivered) {
        const auto sentAt = entry.sentAt;
        --total_[k];
        entries_.erase(it);
        delivered_.push_back(id);
        if (!flushQueued_) {
            flushQueued_ = true;
            QMetaObject::invokeMethod(this, &ForwardOutbox::FlushDelivered, Qt::QueuedConnection);
        }
        // The scripts answer again: what failed before this one was sent need
        // not wait for its time. One the script refuses fails again after
        // this, so only a later success brings it forward once more.
        if (failed_ > 0)
            for (auto& [otherId, other] : entries_)
                if (!other.inFlight && other.failures > 0 && other.failedAt < sentAt)
                    other.due = now;
    } else {
        ++entry.failures;
        ++failed_;
        entry.failedAt = now;
        entry.due = now + RetryDelay(entry.failures, unit_);
    }
    Pump();
    ReportCount();
}

// A delivered report whose removal is lost (a crash before this commit) is
// sent again at the next start: a repeat, never a loss; with "request_ids"
// the script knows it by its id.
void ForwardOutbox::FlushDelivered() {
    flushQueued_ = false;
    if (delivered_.empty() || !store_) return;
    if (store_->RemoveOutbox(delivered_)) delivered_.clear();
}

// Reports older than the keep days leave for the dead letters, in one
// transaction; the gateway names them in the call log.
void ForwardOutbox::GiveUpOld() {
    if (!store_) return;
    const std::int64_t now = Now();
    std::vector<std::int64_t> old;
    std::array<int, kKinds> counts{};
    for (const auto& [id, entry] : entries_)
        if (!entry.inFlight && now - entry.created > keepSeconds_) {
            old.push_back(id);
            ++counts[static_cast<std::size_t>(entry.kind)];
        }
    if (old.empty()) {
        deadLetters_ = static_cast<int>(store_->DeadLetterCount());
        return;
    }
    if (!store_->MoveToDeadLetters(old, now)) return;
    for (const std::int64_t id : old) {
        const auto it = entries_.find(id);
        --total_[static_cast<std::size_t>(it->second.kind)];
        if (it->second.failures > 0) --failed_;
        entries_.erase(it);
    }
    deadLetters_ = static_cast<int>(store_->DeadLetterCount());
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
    const auto now = Clock::now();
    auto wait = unit_;
    if (failed_ > 0)
        for (const auto& [id, entry] : entries_) {
            if (entry.inFlight || entry.failures == 0) continue;
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(entry.due - now, Clock::duration::zero())));
        }
    retryTimer_.start(std::max(wait, std::chrono::milliseconds(1)));
}

void ForwardOutbox::ReportCount() {
    const int count = WaitingCount();
    if (count == reportedCount_) return;
    reportedCount_ = count;
    emit WaitingChanged(count);
}

void ForwardOutbox::Load() {
    if (!store_) return;
    for (OutboxRow& row : store_->Outbox()) {
        Entry entry;
        entry.kind = static_cast<Kind>(row.kind);
        entry.created = row.created;
        entry.fromStore = true;
        bool read = false;
        if (entry.kind == Kind::Forward) {
            if (auto sms = ParseOutboxLine(row.body)) entry.sms = std::move(*sms), read = true;
        } else if (entry.kind == Kind::Blip) {
            if (auto blip = ParseBlipLine(row.body)) entry.blip = std::move(*blip), read = true;
        } else if (entry.kind == Kind::Outcome) {
            if (auto query = ParseOutcomeLine(row.body))
                entry.query = std::move(*query), read = true;
        } else if (entry.kind == Kind::Ussd) {
            if (auto query = ParseUssdLine(row.body)) entry.query = std::move(*query), read = true;
        } else if (entry.kind == Kind::Event) {
            if (auto envelope = ParseEventLine(row.body))
                entry.query = std::move(*envelope), read = true;
        }
        // A row no version of ours wrote stays in the store as it is.
        if (!read) continue;
        ++total_[static_cast<std::size_t>(entry.kind)];
        entries_.emplace(row.id, std::move(entry));
    }
    deadLetters_ = static_cast<int>(store_->DeadLetterCount());
}

} // namespace celloblip
