#pragma once

#include "datetime.h"
#include "notify_event.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Periodic time synchronisation against SNTP servers and HTTP time scripts;
// its two events double as the program's connectivity watchdog.
namespace celloblip {

class TOxTimeSync;

/// Six public SNTP servers, the first repeated as the seventh, separated by
/// ";" (the form of the "time_servers" setting).
inline constexpr const char* kDefaultTimeServers =
    "tempus1.gum.gov.pl;tempus2.gum.gov.pl;0.pl.pool.ntp.org;1.pl.pool.ntp.org;"
    "2.pl.pool.ntp.org;3.pl.pool.ntp.org;tempus1.gum.gov.pl";

/// The lines of a ";"-separated list, blanks trimmed, empty lines dropped.
std::vector<std::string> SplitServerList(const std::string& text);

using TOnSync = std::function<void(QObject* sender, TDateTime timeStamp)>;
/// Sets the computer's clock to a local date-time; false with a reason when not set.
using TClockSetter = std::function<bool(TDateTime localTime, QString* reason)>;

/// The component's intervals. The defaults are the program's; tests shorten them.
struct TimeSyncTimings {
    int startDelayMs = 100;    // first cycle after Active becomes true
    int errorDelayMs = 20000;  // a cycle without result is reported after this
    int minuteMs = 60000;      // one unit of SyncInterval
    int sntpTimeoutMs = 5000;  // wait for one SNTP reply
    int httpTimeoutMs = 90000; // wait for one time script
};

/// One query of one time source; ends by itself, its result goes to the
/// owning component on the main thread.
class TOxSyncThread : public QThread {
    Q_OBJECT
public:
    TOxSyncThread(TOxTimeSync* owner, std::string entry, const TimeSyncTimings& timings);

    const std::string& Entry() const { return entry_; }

protected:
    void run() override;

private:
    TOxTimeSync* owner_;
    std::string entry_;
    TimeSyncTimings timings_;
};

/// Asks every configured time source once per cycle, one thread each. The
/// first answer of a cycle is reported through OnSync (and may set the
/// clock); a cycle without answer after the error delay through OnSyncError.
/// Lives on the main thread.
class TOxTimeSync : public QObject {
    Q_OBJECT
public:
    explicit TOxTimeSync(QObject* owner = nullptr, const TimeSyncTimings& timings = {});
    /// Stops both timers and waits for the running threads (they are asked
    /// to give up); their results are ignored from then on.
    ~TOxTimeSync() override;

    bool Active() const { return active_; }
    /// True: the first cycle runs after the start delay, then one every SyncInterval.
    void SetActive(bool value);

    /// Minutes between cycles; values of 0 or less mean 1, values beyond what
    /// a timer holds (about 24 days) mean that much.
    int SyncInterval() const;
    /// Takes effect at once (the timer restarts) while the component is active.
    void SetSyncInterval(int minutes);

    /// SNTP servers ("host", "host:port", "[v6]:port"), one per line.
    const std::vector<std::string>& TimeServerList() const { return timeServerList_; }
    /// A list without any non-blank line becomes the first default server alone.
    void SetTimeServerList(const std::vector<std::string>& lines);

    /// HTTP time script URLs, one per line.
    const std::vector<std::string>& PHPsyncList() const { return phpSyncList_; }
    void SetPHPsyncList(const std::vector<std::string>& lines) { phpSyncList_ = lines; }

    /// Set the computer's clock from each accepted result.
    bool SetLocalTime() const { return setLocalTime_; }
    void SetSetLocalTime(bool value) { setLocalTime_ = value; }

    bool SyncPHP() const { return syncPhp_; }
    void SetSyncPHP(bool value) { syncPhp_ = value; }
    bool SyncSNTP() const { return syncSntp_; }
    void SetSyncSNTP(bool value) { syncSntp_ = value; }

    /// Always false; writing true restores the default server list.
    bool GetDefault() const { return false; }
    void SetGetDefault(bool value);

    /// The last accepted result (the creation time until then).
    TDateTime LastSyncTime() const { return lastSyncTime_; }
    /// Why the clock was last left unset, empty when it never failed.
    const QString& LastClockError() const { return lastClockError_; }
    /// Replaces the routine that sets the clock (the platform's by default).
    void SetClockSetter(TClockSetter setter) { clockSetter_ = std::move(setter); }

    int RunningThreadCount() const { return static_cast<int>(threads_.size()); }

    /// The seven lines of the default server list.
    static std::vector<std::string> DefaultTimeServerList();

    TOnSync OnSync;
    TNotifyEvent OnSyncError;

private:
    friend class TOxSyncThread;
    void StartCycle();
    void StartThread(const std::string& entry);
    void ThreadEnded(TOxSyncThread* thread, std::optional<TDateTime> result);
    void HandleResult(TDateTime result);
    void ErrorTimerTick();

    TimeSyncTimings timings_;
    TDateTime lastSyncTime_;
    bool cycleHasResult_ = false;
    int intervalMs_;
    bool active_ = false;
    std::vector<std::string> timeServerList_;
    std::vector<std::string> phpSyncList_;
    bool setLocalTime_ = false;
    bool syncPhp_ = true;
    bool syncSntp_ = true;
    QTimer syncTimer_;
    QTimer errorTimer_;
    std::vector<TOxSyncThread*> threads_;
    bool closing_ = false;
    TClockSetter clockSetter_;
    QString lastClockError_;
};

} // namespace celloblip
