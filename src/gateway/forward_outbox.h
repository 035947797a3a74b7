#pragma once

#include "gateway_status.h"
#include "sms_forward.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Received SMS and calls must reach their scripts also when a script is down
// or not set up yet: the device keeps no copy once we have taken them. The
// outbox keeps every report in a file until its script has accepted it.
namespace celloblip {

/// A call to report to the blip script.
struct KeptBlipReport {
    std::string caller;
    std::string ownNumber;

    bool operator==(const KeptBlipReport&) const = default;
};

/// The outbox file's line for one forward: device, sender, time stamp and
/// text, each value-encoded (so no ";", CR or LF is left in them), joined by
/// ";". A UTF-8 forward's line starts with "u8;" (five fields), so lines
/// written before there was a choice still read as code page 1250.
std::string FormatOutboxLine(const ForwardedSms& sms);
/// The forward behind an outbox line; nothing when the line is not one.
std::optional<ForwardedSms> ParseOutboxLine(std::string_view line);
/// The outbox file's line for one blip report: "blip;" + caller + ";" + own
/// number, value-encoded (three fields, so never read as a forward).
std::string FormatBlipLine(const KeptBlipReport& blip);
std::optional<KeptBlipReport> ParseBlipLine(std::string_view line);
/// The outbox file's line for one outcome of a listed SMS: "report;" + the
/// request's query (value-encoded already, so it holds no ";").
std::string FormatOutcomeLine(const std::string& query);
std::optional<std::string> ParseOutcomeLine(std::string_view line);

/// How long a report waits after its failures-th failed attempt: 1, 2, 4 ...
/// units, at most 60 units (a unit is a minute in the program).
std::chrono::milliseconds RetryDelay(int failures, std::chrono::milliseconds unit);

/// The outbox of script reports: received SMS for the forwarding script,
/// calls for the blip script and outcomes of listed SMS for the report script. Every report is
/// written to the file before it is sent and removed once its script accepted it. A report whose
/// script is not configured waits for a URL; one that failed is tried again on its own schedule
/// (RetryDelay), so a report the script keeps refusing never holds up the others; a report that
/// gets through brings forward the ones that failed before it was sent (the scripts are back).
/// First attempts go one at a time per device and kind, so the script sees one device's messages in
/// the order they came. The file is replaced atomically at every change (readable by the user
/// only), so a crash leaves the old or the new contents; it is read back at construction. Each
/// attempt posts its usual outcome to the window.
class ForwardOutbox : public QObject {
    Q_OBJECT

public:
    /// Gives the script URL for each attempt (the forwarding URL field's
    /// current text; the blip script URL in memory).
    using ScriptUrl = std::function<std::string()>;

    static constexpr std::chrono::milliseconds kDefaultRetryInterval = std::chrono::seconds(60);

    /// "forward_outbox.txt" in the user's data folder of the program.
    static QString DefaultFilePath();

    /// retryInterval is the unit of RetryDelay.
    ForwardOutbox(QObject* replyWindow, ScriptUrl scriptUrl, QString filePath = DefaultFilePath(),
                  std::chrono::milliseconds retryInterval = kDefaultRetryInterval,
                  std::chrono::milliseconds timeout = kDefaultScriptTimeout,
                  QObject* parent = nullptr);
    ~ForwardOutbox() override;

    /// The blip script's URL (none: blip reports wait).
    void SetBlipScriptUrl(ScriptUrl url) { blipScriptUrl_ = std::move(url); }
    /// The report script's URL (none: outcomes wait).
    void SetReportScriptUrl(ScriptUrl url) { reportScriptUrl_ = std::move(url); }

    /// Keeps one received SMS and forwards it as soon as it may go. False when
    /// it could not be written to the file: the caller must keep it itself.
    bool Forward(const ForwardedSms& sms);
    /// Keeps one call report and sends it as soon as it may go; false as above.
    bool ReportBlip(const KeptBlipReport& blip);
    /// Keeps one outcome of a listed SMS (its request's query) and sends it
    /// to the report script; false as above.
    bool ReportOutcome(const std::string& query);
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
    /// The time limit of each request (setting "http_timeout_s").
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    const QString& FilePath() const { return filePath_; }

signals:
    /// The number of waiting forwards changed.
    void WaitingChanged(int count);

private:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Forward, Blip, Outcome };
    struct Entry {
        std::uint64_t serial;
        Kind kind;
        ForwardedSms sms;    // a forward
        KeptBlipReport blip; // a blip report
        std::string query;   // an outcome
        int failures = 0;
        bool inFlight = false;
        bool fromFile = false; // left by an earlier run: waiting already
        Clock::time_point due{};
        Clock::time_point sentAt{};   // its latest attempt started
        Clock::time_point failedAt{}; // its latest attempt failed
        Clock::time_point keptAt = Clock::now();
    };

    bool Keep(Entry entry);
    std::string UrlOf(Kind kind) const;
    void Pump();
    void Send(Entry& entry);
    void Finished(std::uint64_t serial, bool delivered);
    void ArmTimer();
    void ReportCount();
    void Load();
    bool Save() const;

    QObject* replyWindow_;
    ScriptUrl scriptUrl_;
    ScriptUrl blipScriptUrl_;
    ScriptUrl reportScriptUrl_;
    QString filePath_;
    std::chrono::milliseconds unit_;
    std::chrono::milliseconds timeout_;
    QTimer retryTimer_;
    std::deque<Entry> entries_; // in the order they came
    // Lines of the file that are no report; written back as they were, so
    // nothing in the file is ever dropped.
    std::vector<std::string> unreadable_;
    std::uint64_t nextSerial_ = 1;
    int reportedCount_ = 0;
};

} // namespace celloblip
