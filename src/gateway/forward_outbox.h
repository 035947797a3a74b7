#pragma once

#include "gateway_status.h"
#include "sms_forward.h"
#include "state_store.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Received SMS and calls must reach their scripts also when a script is down
// or not set up yet: the device keeps no copy once we have taken them. The
// outbox keeps every report in the state store until its script has accepted it.
namespace celloblip {

/// A call to report to the blip script.
struct KeptBlipReport {
    std::string caller;
    std::string ownNumber;

    bool operator==(const KeptBlipReport&) const = default;
};

/// The outbox's text (its row in the store; a line of the file of
/// earlier versions) for one forward: device, sender, time stamp and
/// text, each value-encoded (so no ";", CR or LF is left in them), joined by
/// ";". A UTF-8 forward's line starts with "u8;" (five fields), so lines
/// written before there was a choice still read as code page 1250.
std::string FormatOutboxLine(const ForwardedSms& sms);
/// The forward behind an outbox line; nothing when the line is not one.
std::optional<ForwardedSms> ParseOutboxLine(std::string_view line);
/// The outbox's text (its row in the store; a line of the file of
/// earlier versions) for one blip report: "blip;" + caller + ";" + own
/// number, value-encoded (three fields, so never read as a forward).
std::string FormatBlipLine(const KeptBlipReport& blip);
std::optional<KeptBlipReport> ParseBlipLine(std::string_view line);
/// The outbox's text for one USSD answer: "ussd;" + the request's query.
std::string FormatUssdLine(const std::string& query);
std::optional<std::string> ParseUssdLine(std::string_view line);

/// The outbox's text (its row in the store; a line of the file of
/// earlier versions) for one outcome of a listed SMS: "report;" + the
/// request's query (value-encoded already, so it holds no ";").
std::string FormatOutcomeLine(const std::string& query);
std::optional<std::string> ParseOutcomeLine(std::string_view line);

/// The store's columns of a forward, a blip report and a query (an outcome
/// or a USSD answer), and the forward a row's columns hold.
OutboxReport ReportOf(const ForwardedSms& sms);
OutboxReport ReportOf(const KeptBlipReport& blip);
OutboxReport QueryReport(const std::string& query);
ForwardedSms ForwardOf(const OutboxReport& report);

/// How long a report waits after its failures-th failed attempt: 1, 2, 4 ...
/// units, at most 60 units (a unit is a minute in the program).
std::chrono::milliseconds RetryDelay(int failures, std::chrono::milliseconds unit);

/// The outbox of script reports: received SMS for the forwarding script,
/// calls for the blip script and outcomes of listed SMS for the report script. Every report is
/// committed to the state store before it is sent and removed once its script accepted it. A
/// report whose script is not configured waits for a URL; one that failed is tried again on its
/// own schedule (RetryDelay), so a report the script keeps refusing never holds up the others; a
/// report that gets through brings forward the ones of its own script that failed before it was
/// sent (that script is back), each once per wait: one that fails again waits its whole delay.
/// Each step costs the logarithm of what waits, never a walk over it. At most kMaxInFlight requests
/// run per script, started in the order the reports came, so a script that comes back is not
/// flooded and no report waits for its turn inside the network layer, where its time limit would
/// run. Reports older than the keep days move to the store's dead letters (EntriesGivenUp). Each
/// attempt posts its usual outcome to the window.
class ForwardOutbox : public QObject {
    Q_OBJECT

public:
    /// Gives the script URL for each attempt (the forwarding URL field's
    /// current text; the blip script URL in memory).
    using ScriptUrl = std::function<std::string()>;

    static constexpr std::chrono::milliseconds kDefaultRetryInterval = std::chrono::seconds(60);
    /// Requests in flight per script at most.
    static constexpr int kMaxInFlight = 4;
    /// Setting "outbox_keep_days" unless set.
    static constexpr int kDefaultKeepDays = 7;
    /// The store's kind of each row.
    enum class Kind { Forward = 0, Blip = 1, Outcome = 2, Unreadable = 3, Ussd = 4, Event = 5 };

    /// retryInterval is the unit of RetryDelay. Without a store nothing can be
    /// kept (every report is refused) until AttachStore.
    ForwardOutbox(QObject* replyWindow, ScriptUrl scriptUrl, StateStore* store,
                  std::chrono::milliseconds retryInterval = kDefaultRetryInterval,
                  std::chrono::milliseconds timeout = kDefaultScriptTimeout,
                  QObject* parent = nullptr);
    ~ForwardOutbox() override;

    /// Takes the store (opened late) and what it keeps.
    void AttachStore(StateStore* store);

    /// The blip script's URL (none: blip reports wait).
    void SetBlipScriptUrl(ScriptUrl url) { blipScriptUrl_ = std::move(url); }
    /// The report script's URL (none: outcomes wait).
    void SetReportScriptUrl(ScriptUrl url) { reportScriptUrl_ = std::move(url); }
    /// The USSD script's URL (none: USSD answers wait).
    void SetUssdScriptUrl(ScriptUrl url) { ussdScriptUrl_ = std::move(url); }
    /// The event webhook's URL (none: events wait).
    void SetWebhookUrl(ScriptUrl url) { webhookUrl_ = std::move(url); }

    /// Keeps one received SMS and forwards it as soon as it may go. False when
    /// it could not be committed: the caller must keep it itself.
    bool Forward(const ForwardedSms& sms);
    /// Keeps one call report and sends it as soon as it may go; false as above.
    bool ReportBlip(const KeptBlipReport& blip);
    /// Keeps one outcome of a listed SMS (its request's query) and sends it
    /// to the report script; false as above.
    bool ReportOutcome(const std::string& query);
    /// Keeps one USSD answer (its request's query, value-encoded) for the
    /// USSD script; false as above.
    bool ReportUssd(const std::string& query);
    /// Keeps one webhook event (its envelope, see EventEnvelope, in the row's
    /// query column) and posts it
    /// with its store id as the event's id; false as above.
    bool ReportEvent(const std::string& envelope);
    /// Sends every waiting report now (a URL was saved).
    void RetryNow();

    /// Forwards not in their first attempt: waiting for a URL, for their turn
    /// or for their next attempt.
    int WaitingCount() const;
    /// The same for blip reports.
    int WaitingBlipCount() const;
    /// Everything kept, by kind, and how long the oldest has waited (an
    /// entry left by an earlier run counts from this run's start).
    OutboxView Tally() const;
    /// When each script last took a report (unix seconds; 0: not in this
    /// run), by the name the metrics give it.
    std::vector<std::pair<std::string, std::int64_t>> LastSuccesses() const;
    /// Reports given up after the keep days, kept in the store's dead letters.
    int DeadLetterCount() const { return deadLetters_; }
    /// The time limit of each request's own exchange (setting "http_timeout_s").
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    /// Setting "outbox_keep_days": reports older than this go to the dead letters.
    void SetKeepDays(int days);
    /// Setting "request_ids": every request carries "&msgid=" + its store id.
    void SetRequestIds(bool on) { requestIds_ = on; }
    /// The wall clock in seconds since the epoch (tests move it).
    void SetWallClock(std::function<std::int64_t()> clock) { wallClock_ = std::move(clock); }

signals:
    /// The number of waiting forwards changed.
    void WaitingChanged(int count);
    /// Reports older than the keep days moved to the dead letters (counts per
    /// kind); `total` is every dead letter now.
    void EntriesGivenUp(int forwards, int blips, int outcomes, int total);

private:
    using Clock = std::chrono::steady_clock;
    // Indexed by Kind (3, rows no version could read, is never kept).
    static constexpr int kKinds = 6;
    struct Entry {
        Kind kind = Kind::Forward;
        ForwardedSms sms;    // a forward
        KeptBlipReport blip; // a blip report
        std::string query;   // an outcome, a USSD answer or an event's envelope
        std::int64_t created = 0;
        int failures = 0;
        bool inFlight = false;
        bool firstFlight = false; // in its first attempt of this run
        bool fromStore = false;   // left by an earlier run: waiting already
        bool early = false;       // brought forward by a success before its time
        Clock::time_point due{};
        Clock::time_point sentAt{};   // its latest attempt started
        Clock::time_point failedAt{}; // its latest attempt failed
        Clock::time_point keptAt = Clock::now();
    };
    using TimedId = std::pair<Clock::time_point, std::int64_t>;

    bool Keep(Entry entry, const OutboxReport& report);
    std::string UrlOf(Kind kind) const;
    void Pump();
    void Send(std::int64_t id, Entry& entry);
    void Finished(std::int64_t id, bool delivered);
    void MakeReady(std::int64_t id, const Entry& entry);
    void Unschedule(std::int64_t id, const Entry& entry);
    void FlushDelivered();
    void GiveUpOld();
    void ArmTimer();
    void ReportCount();
    void Load();
    void Clear();
    std::int64_t Now() const;

    QObject* replyWindow_;
    ScriptUrl scriptUrl_;
    ScriptUrl blipScriptUrl_;
    ScriptUrl reportScriptUrl_;
    ScriptUrl ussdScriptUrl_;
    ScriptUrl webhookUrl_;
    StateStore* store_;
    std::chrono::milliseconds unit_;
    std::chrono::milliseconds timeout_;
    std::int64_t keepSeconds_ = std::int64_t{kDefaultKeepDays} * 86400;
    bool requestIds_ = false;
    std::function<std::int64_t()> wallClock_;
    QTimer retryTimer_;
    QTimer sweepTimer_;
    std::map<std::int64_t, Entry> entries_; // by store id: in the order they came
    // Where each entry not in flight stands, so that no step walks them all:
    // free to go (by id, oldest first, per kind), or waiting for its time
    // (by due time), and the failed ones by when they failed (per kind), for
    // a success of their script to bring forward.
    std::array<std::set<std::int64_t>, kKinds> ready_;
    std::set<TimedId> timed_;
    std::array<std::set<TimedId>, kKinds> failedAt_;
    // Delivered, not yet removed from the store: removed together at the next
    // turn of the event loop, so answers that came at once cost one commit.
    std::vector<std::int64_t> delivered_;
    bool flushQueued_ = false;
    std::array<int, kKinds> inFlight_{};
    std::array<int, kKinds> total_{};
    std::array<int, kKinds> firstFlight_{};
    std::array<std::int64_t, kKinds> lastSuccess_{};
    int deadLetters_ = 0;
    int reportedCount_ = 0;
};

} // namespace celloblip
