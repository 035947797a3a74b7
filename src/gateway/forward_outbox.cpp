#include "forward_outbox.h"

#include "blip_report.h"
#include "kept_file.h"
#include "outcome_report_request.h"
#include "text_lines.h"
#include "url_encoding.h"

#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace celloblip {

namespace {

constexpr char kFieldSeparator = ';';
constexpr std::string_view kHeader = "# CelloBlip forward outbox 1";
constexpr std::string_view kBlipMark = "blip";
constexpr std::string_view kUtf8Mark = "u8";
constexpr std::string_view kOutcomeMark = "report";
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
    const std::vector<std::string_view> fields = SplitFields(line, kFieldSeparator);
    if (fields.size() != 2 || fields[0] != kOutcomeMark || fields[1].empty()) return std::nullopt;
    return std::string(fields[1]);
}

std::chrono::milliseconds RetryDelay(int failures, std::chrono::milliseconds unit) {
    int units = 1;
    for (int i = 1; i < failures && units < kMaxDelayUnits; ++i)
        units *= 2;
    return unit * std::min(units, kMaxDelayUnits);
}

QString ForwardOutbox::DefaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/forward_outbox.txt");
}

ForwardOutbox::ForwardOutbox(QObject* replyWindow, ScriptUrl scriptUrl, QString filePath,
                             std::chrono::milliseconds retryInterval,
                             std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), replyWindow_(replyWindow), scriptUrl_(std::move(scriptUrl)),
      filePath_(std::move(filePath)), unit_(retryInterval), timeout_(timeout) {
    Load();
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &ForwardOutbox::Pump);
    reportedCount_ = WaitingCount();
    // What the last run left goes once the event loop runs.
    QMetaObject::invokeMethod(this, &ForwardOutbox::Pump, Qt::QueuedConnection);
}

ForwardOutbox::~ForwardOutbox() = default;

bool ForwardOutbox::Forward(const ForwardedSms& sms) {
    Entry entry{nextSerial_++, Kind::Forward, sms, {}, {}};
    return Keep(std::move(entry));
}

bool ForwardOutbox::ReportBlip(const KeptBlipReport& blip) {
    Entry entry{nextSerial_++, Kind::Blip, {}, blip, {}};
    return Keep(std::move(entry));
}

bool ForwardOutbox::ReportOutcome(const std::string& query) {
    Entry entry{nextSerial_++, Kind::Outcome, {}, {}, query};
    return Keep(std::move(entry));
}

// Written before it is sent: a crash during the request loses nothing.
bool ForwardOutbox::Keep(Entry entry) {
    entries_.push_back(std::move(entry));
    if (!Save()) {
        entries_.pop_back();
        return false;
    }
    Pump();
    ReportCount();
    return true;
}

void ForwardOutbox::RetryNow() {
    for (Entry& entry : entries_)
        if (!entry.inFlight) entry.due = Clock::time_point{};
    Pump();
}

int ForwardOutbox::WaitingCount() const {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) {
        return e.kind == Kind::Forward && !(e.inFlight && e.failures == 0 && !e.fromFile);
    }));
}

int ForwardOutbox::WaitingBlipCount() const {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) {
        return e.kind == Kind::Blip && !(e.inFlight && e.failures == 0 && !e.fromFile);
    }));
}

OutboxView ForwardOutbox::Tally() const {
    OutboxView view;
    const Clock::time_point now = Clock::now();
    for (const Entry& entry : entries_) {
        int& count = entry.kind == Kind::Forward ? view.forwards
                     : entry.kind == Kind::Blip  ? view.blips
                                                 : view.outcomes;
        ++count;
        view.oldestAge = std::max(
            view.oldestAge, std::chrono::duration_cast<std::chrono::seconds>(now - entry.keptAt));
    }
    return view;
}

std::string ForwardOutbox::UrlOf(Kind kind) const {
    const ScriptUrl& url = kind == Kind::Forward ? scriptUrl_
                           : kind == Kind::Blip  ? blipScriptUrl_
                                                 : reportScriptUrl_;
    return url ? url() : std::string();
}

// Starts every report that may go now: a first attempt when no earlier one of
// its device and kind is still on its first way, a failed one when it is due.
void ForwardOutbox::Pump() {
    const auto now = Clock::now();
    const bool configured[] = {IsScriptConfigured(UrlOf(Kind::Forward)),
                               IsScriptConfigured(UrlOf(Kind::Blip)),
                               IsScriptConfigured(UrlOf(Kind::Outcome))};
    std::set<std::pair<Kind, std::string>> firstBusy;
    for (Entry& entry : entries_) {
        const auto key = std::make_pair(entry.kind, entry.sms.device);
        if (entry.failures == 0) {
            if (firstBusy.count(key)) continue;
            firstBusy.insert(key);
        }
        if (entry.inFlight || !configured[static_cast<int>(entry.kind)] || entry.due > now)
            continue;
        Send(entry);
    }
    ArmTimer();
}

void ForwardOutbox::Send(Entry& entry) {
    entry.inFlight = true;
    entry.sentAt = Clock::now();
    const std::uint64_t serial = entry.serial;
    QPointer<ForwardOutbox> self(this);
    auto done = [self, serial](bool delivered) {
        if (self) self->Finished(serial, delivered);
    };
    if (entry.kind == Kind::Forward)
        SmsForward::Start(replyWindow_, UrlOf(entry.kind), entry.sms, timeout_, done);
    else if (entry.kind == Kind::Blip)
        BlipReport::Start(replyWindow_, UrlOf(entry.kind), entry.blip.caller, entry.blip.ownNumber,
                          timeout_, done);
    else
        OutcomeReportRequest::Start(replyWindow_, UrlOf(entry.kind), entry.query, timeout_, done);
}

void ForwardOutbox::Finished(std::uint64_t serial, bool delivered) {
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [serial](const Entry& e) { return e.serial == serial; });
    if (entry == entries_.end()) return;
    entry->inFlight = false;
    const auto now = Clock::now();
    if (delivered) {
        const auto sentAt = entry->sentAt;
        entries_.erase(entry);
        Save();
        // The scripts answer again: what failed before this one was sent need
        // not wait for its time. One the script refuses fails again after
        // this, so only a later success brings it forward once more.
        for (Entry& other : entries_)
            if (!other.inFlight && other.failures > 0 && other.failedAt < sentAt) other.due = now;
    } else {
        ++entry->failures;
        entry->failedAt = now;
        entry->due = now + RetryDelay(entry->failures, unit_);
    }
    Pump();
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
    for (const Entry& entry : entries_) {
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
    QFile file(filePath_);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("forward outbox: cannot read %s: %s", qPrintable(filePath_),
                 qPrintable(file.errorString()));
        return;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n')) line.chop(1);
        if (line.isEmpty() || line.startsWith('#')) continue;
        std::string text = line.toStdString();
        if (auto sms = ParseOutboxLine(text)) {
            entries_.push_back(Entry{nextSerial_++, Kind::Forward, std::move(*sms), {}, {}});
        } else if (auto blip = ParseBlipLine(text)) {
            entries_.push_back(Entry{nextSerial_++, Kind::Blip, {}, std::move(*blip), {}});
        } else if (auto query = ParseOutcomeLine(text)) {
            entries_.push_back(Entry{nextSerial_++, Kind::Outcome, {}, {}, std::move(*query)});
        } else {
            unreadable_.push_back(std::move(text));
            continue;
        }
        entries_.back().fromFile = true;
    }
    if (!unreadable_.empty())
        qWarning("forward outbox: %zu unreadable lines in %s kept as they are", unreadable_.size(),
                 qPrintable(filePath_));
}

bool ForwardOutbox::Save() const {
    std::string contents(kHeader);
    contents += '\n';
    for (const Entry& entry : entries_)
        contents += (entry.kind == Kind::Forward ? FormatOutboxLine(entry.sms)
                     : entry.kind == Kind::Blip  ? FormatBlipLine(entry.blip)
                                                 : FormatOutcomeLine(entry.query)) +
                    '\n';
    for (const std::string& line : unreadable_)
        contents += line + '\n';
    // Received messages and callers' numbers are nobody else's business; not
    // replaced, the old file stays in place.
    QString error;
    if (!WriteKeptFile(filePath_, contents, &error)) {
        qWarning("forward outbox: cannot write %s: %s", qPrintable(filePath_), qPrintable(error));
        return false;
    }
    return true;
}

} // namespace celloblip
