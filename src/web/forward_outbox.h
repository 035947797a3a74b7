#pragma once

#include "cello2PhpThreadU.h"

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

// Received SMS must not be lost when the forwarding script is down: the
// device has deleted them already. The outbox keeps every forward in a file
// until the script has accepted it and tries the waiting ones again.
namespace celloblip {

/// The outbox file's line for one forward: device, sender, time stamp and
/// text, each value-encoded (so no ";", CR or LF is left in them), joined by
/// ";".
std::string FormatOutboxLine(const TForwardedSms& sms);
/// The forward behind an outbox line; nothing when the line is not one.
std::optional<TForwardedSms> ParseOutboxLine(std::string_view line);

/// The forwarder of received SMS with its outbox. Every forward is written to
/// the outbox file before it is sent and removed once the script accepted
/// it; one that failed waits there and is tried again, oldest first, every
/// retry interval and whenever a forward gets through, until the script
/// accepts it. The file is replaced atomically at every change, so a crash
/// leaves the old or the new contents, and it is read back at construction.
/// Each attempt posts its usual "CELLO2PHP:" outcome to the window.
class TForwardOutbox : public QObject {
    Q_OBJECT

public:
    /// Gives the script URL for each attempt (the forwarding URL field's
    /// current text).
    using ScriptUrl = std::function<std::string()>;

    static constexpr std::chrono::milliseconds kDefaultRetryInterval = std::chrono::seconds(60);

    /// "forward_outbox.txt" in the user's data folder of the program.
    static QString DefaultFilePath();

    TForwardOutbox(QObject* replyWindow, ScriptUrl scriptUrl, QString filePath = DefaultFilePath(),
                   std::chrono::milliseconds retryInterval = kDefaultRetryInterval,
                   std::chrono::milliseconds timeout = kDefaultScriptTimeout,
                   QObject* parent = nullptr);
    ~TForwardOutbox() override;

    /// Forwards one received SMS (the window's ForwardReceivedSMS). Does
    /// nothing and gives false while the script is not configured.
    bool Forward(const TForwardedSms& sms);
    /// Tries the oldest waiting forward now, unless one is being tried or the
    /// script is not configured.
    void RetryNow();

    /// Forwards that failed and wait for the next attempt.
    int WaitingCount() const;
    /// The time limit of each request (setting "http_timeout_s").
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    const QString& FilePath() const { return filePath_; }

signals:
    /// The number of waiting forwards changed.
    void WaitingChanged(int count);

private:
    struct Entry {
        std::uint64_t serial;
        TForwardedSms sms;
        bool firstAttempt; // its first forward is still running
    };

    std::string CurrentScriptUrl() const;
    void Send(const Entry& entry);
    void Finished(std::uint64_t serial, bool delivered);
    void Load();
    void Save() const;

    QObject* replyWindow_;
    ScriptUrl scriptUrl_;
    QString filePath_;
    std::chrono::milliseconds timeout_;
    QTimer retryTimer_;
    std::deque<Entry> entries_;
    // Lines of the file that are no forward; written back as they were, so
    // nothing in the file is ever dropped.
    std::vector<std::string> unreadable_;
    std::uint64_t nextSerial_ = 1;
    bool retrying_ = false;
};

} // namespace celloblip
