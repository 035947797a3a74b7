#pragma once

#include "call_log.h"
#include "device_problem_reporter.h"
#include "device_relocator.h"
#include "device_state.h"
#include "event_webhook.h"
#include "forward_outbox.h"
#include "gateway_counters.h"
#include "gateway_status.h"
#include "kept_file.h"
#include "missed_calls.h"
#include "ox_time_sync.h"
#include "oxgsm.h"
#include "ring_debouncer.h"
#include "seen_id_store.h"
#include "send_limits.h"
#include "send_router.h"
#include "settings_store.h"
#include "sms_list_protocol.h"
#include "sms_status_book.h"
#include "state_store.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The gateway without widgets: the three devices and the port search device
// with their fixed settings, blip reports and SMS forwards through the
// outbox, the SMS list and the outcomes of its SMS, device problems and
// relocation, the time synchronisation watchdog and the call log. A window
// or a headless program shows it and passes the operator's actions on.
namespace celloblip {

class DeviceRelocator;
class SimServices;
class ListedSmsReporter;

/// What differs between the program and a test of the gateway.
struct GatewayOptions {
    TimeSyncTimings timeSync;
    /// False leaves the time synchronisation off at Start (tests of the rest).
    bool startTimeSync = true;
    /// Where earlier versions kept the outbox (read into the state store once)
    /// and how often the outbox's waiting reports are retried.
    QString outboxPath = KeptDataFolder() + QStringLiteral("/forward_outbox.txt");
    std::chrono::milliseconds outboxRetry = ForwardOutbox::kDefaultRetryInterval;
    /// False: the port search and the port lists offer only "extra_ports".
    bool listSystemPorts = true;
    /// The folder of the state store (everything kept between runs) and of
    /// the files earlier versions kept.
    QString dataFolder = KeptDataFolder();
    /// The list poll's pace; 0 takes the setting "list_poll_s" (after three
    /// failed polls in a row the setting "list_slow_poll_s" gives it).
    int listPollMs = 0;
    /// How long a lost device waits before its ports are asked again.
    std::chrono::milliseconds relocationRetry = std::chrono::minutes(1);
    /// How often due USSD questions ("ussd_interval_h") are looked for.
    std::chrono::milliseconds ussdTick = std::chrono::minutes(1);
};

/// What only the program around the core can do: a window asks the
/// operator with a box, a headless program logs and ends.
class GatewayHost {
public:
    virtual ~GatewayHost() = default;
    /// The time synchronisation failed four times in a row: the devices and
    /// the list are stopped already (the call log says why) and the program
    /// should end.
    virtual void WatchdogStopped() = 0;
    /// The port search ended: a modem of `model` answered on `port`, or no
    /// port had one (both empty).
    virtual void PortSearchEnded(const std::string& port, const std::string& model) = 0;
};

/// A device's link as its tab shows it.
enum class DeviceLink { Disconnected, Connecting, Connected };

/// The outcome of an SMS the operator typed.
struct ManualSmsResult {
    /// False: the chosen device is not connected (nothing was tried).
    bool connected = false;
    /// Parts queued; 0 when the device refused the SMS (it said why in a box).
    int queuedParts = 0;
};

class Gateway : public QObject, private SmsListHost {
    Q_OBJECT
public:
    /// Builds the devices with their stored settings; nothing runs before
    /// Start (the list poll's timer does, as it waits for a device). `host`
    /// must outlive the gateway.
    Gateway(GatewayHost& host, const GatewayOptions& options = {}, QObject* parent = nullptr);
    ~Gateway() override;

    static constexpr int kDeviceCount = 3;
    /// The slot of the port search device.
    static constexpr int kSearchSlot = 4;

    /// The component of slot 1..3, or the port search device for slot 4;
    /// nullptr for any other number.
    TOxGSM* Device(int slot) const;
    /// The slot (1..4) of a component of this gateway; 0 for none.
    int SlotOf(const TOxGSM* component) const;
    TOxTimeSync& TimeSync() const { return *timeSync_; }

    /// Starts the time synchronisation (with its settings) as configured.
    void Start();
    /// The program ends: the devices and the list stop, nothing more is
    /// reported by the watchdog.
    void Stop();
    /// Loads the device's stored port, hang-up and speed and starts it.
    void StartDevice(int device);
    void StartDevices();
    void StopDevices();
    /// The time synchronisation's failures no longer stop anything (the
    /// program is ending on its own).
    void StopWatchdog() { watchdogStopped_ = true; }
    int SyncErrorCount() const { return syncErrorCount_; }

    /// The status line of a device (1..3): its problem, or that it works.
    std::string DeviceStatus(int device) const;
    /// True while the device's problem is named in its status.
    bool DeviceInTrouble(int device) const;
    /// The device's state with its cause (off for another number).
    DeviceCondition Condition(int device) const;

    // --- Scripts ---
    const std::string& BlipScriptUrl() const { return blipScriptUrl_; }
    /// Store the URL (false: empty, nothing stored) and use it; what waited in
    /// the outbox is sent again at once.
    bool SaveBlipScriptUrl(const std::string& url);
    bool SaveForwardScriptUrl(const std::string& url);
    /// Stores the list's URL and clears the list's failures.
    bool SaveListScriptUrl(const std::string& url);
    /// The URLs as typed, before they are saved (they are used at once).
    void SetForwardScriptUrl(const std::string& url) { forwardScriptUrl_ = url; }
    void SetListScriptUrl(const std::string& url) { listScriptUrl_ = url; }
    const std::string& ForwardScriptUrl() const { return forwardScriptUrl_; }
    const std::string& ListScriptUrl() const { return listScriptUrl_; }
    /// What the settings dialog saved takes effect at once; a running device
    /// keeps its port until its next start.
    void ApplySettings();

    // --- SMS ---
    /// Forwards a received SMS to the forwarding script (through the outbox);
    /// false when the outbox could not keep it.
    bool ForwardReceivedSMS(const std::string& device, const std::string& sender,
                            const std::string& text, const std::string& timeStamp);
    /// An SMS the operator typed, through device 1..3 (its boxes are allowed).
    /// The operator's test blip call: the device rings `number` and hangs up
    /// as soon as it rings. The call log says it was made and when it ended,
    /// or why it was not; true when dialled.
    bool TestBlipCall(int device, const std::string& number);
    ManualSmsResult SendManualSms(int device, const std::string& number, const std::string& text,
                                  bool polishLetters, bool flash);
    /// Hands one SMS to a device (0: the first connected one) as the list
    /// does: unattended, no box.
    void SendListedSMS(int device, const std::string& number, const std::string& text,
                       bool polishLetters, bool flash);
    /// Asks the list script now.
    void StartListPoll();
    /// Forwards waiting in the outbox for another attempt.
    int WaitingForwards() const;
    /// Reports given up after "outbox_keep_days" (the store's dead letters).
    int DeadLetters() const;
    /// What became of listed and API SMS (the status pull).
    const SmsStatusBook& StatusBook() const { return statusBook_; }
    /// The state store; nullptr while it cannot be opened.
    StateStore* Store() const { return store_.get(); }
    /// False while the state store cannot be opened or written: SMS stay on
    /// the devices and the list is paused.
    bool StoreWorks() const;
    /// Why the store cannot be used now (None while it works).
    StoreProblem StoreProblemNow() const;
    /// The store's file, also while it cannot be opened.
    std::string StorePath() const;
    /// The technical reason of the store's last failure ("" while it works).
    const std::string& StoreFailureReason() const { return storeFailure_; }
    const ListPollErrorCount& ListPollErrors() const { return listPollErrors_; }
    const SeenSmsIdSet& SeenSmsIds() const { return seenSmsIds_; }
    const QTimer& ListPollTimer() const { return listPollTimer_; }

    // --- Ports ---
    /// Searches every port for a modem; one search at a time.
    void StartPortSearch();
    /// Stores `port` as device 1..3's port, used from its next start.
    bool UsePortFor(int device, const std::string& port);

    // --- Call log ---
    const CallLog& Log() const { return callLog_; }
    /// A line of the program around the core, stamped and indented like the
    /// core's own.
    void Note(const std::string& text);

    // --- Seen from outside ---
    /// Each device's state, the outbox and the list, now.
    GatewayStatus Status() const;
    GatewayCounters& Counters() { return counters_; }
    const GatewayCounters& Counters() const { return counters_; }
    /// An SMS of the local API, the way of a listed SMS: its id kept before
    /// anything is sent (an id seen before sends nothing), the number
    /// cleaned, the outcomes to the report script.
    ApiSmsResult SendApiSms(const ApiSms& sms);

signals:
    void CallLogAdded(const celloblip::CallLogEntry& entry);
    void DeviceLinkChanged(int device, celloblip::DeviceLink link);
    /// A device's status line (DeviceStatus) or trouble changed.
    void DeviceStatusChanged(int device);
    /// Antenna (true) or battery level, 0..100.
    void DeviceGaugeChanged(int device, bool antenna, int value);
    /// A lost device was found on another port (its stored port changed).
    void DevicePortChanged(int device);
    void PortSearchProgress(int progress, const QString& port);
    void WaitingForwardsChanged(int count);
    /// Reports were given up after "outbox_keep_days"; `count` is all of them.
    void DeadLettersChanged(int count);
    /// The list script answered a poll (with or without SMS).
    void ListScriptAnswered();
    /// The list's field turns red after three failed polls, white again after
    /// an answer or a new URL.
    void ListFailingChanged(bool failing);

protected:
    bool event(QEvent* event) override;

private:
    struct DeviceSlot {
        TOxGSM* component = nullptr;
        const settings_keys::DeviceKeys* keys = nullptr;
        DeviceProblemReporter problems{""};
        int signal = -1; // the antenna's last reading, 0..100
        bool connectedBefore = false;
        DeviceCondition condition;
        // Since when it is not ready (down or degraded), for the fail-over.
        std::chrono::steady_clock::time_point notReadySince;
        RefusedSendCount refused;
        SendLimits limits;
        SentTally tally;
        LimitHit limitHit = LimitHit::None; // as last logged
        std::string testCall;               // the number of a test blip call under way
    };

    void BuildDevices();
    void BuildScripts();
    void ApplyExtraSettings();
    void ApplyWebhookSettings();
    DeviceSlot& SlotData(int device) { return devices_[static_cast<std::size_t>(device - 1)]; }
    const DeviceSlot& SlotData(int device) const {
        return devices_[static_cast<std::size_t>(device - 1)];
    }

    void onDeviceConnecting(int device);
    void onDeviceConnected(int device);
    void onDeviceDisconnected(int device);
    void onDeviceConnectFailure(int device);
    void onDeviceStopped(int device);
    void onDeviceHealth(int device);
    void UpdateCondition(int device, bool statusChanged = false);
    void NoteSendOutcome(int device, int sendingStatus, int smsRef);
    void ApplyRoutingSettings(bool atStart = false);
    std::array<RouteCandidate, kDeviceCount> RouteCandidates() const;
    bool AtLimit(int device) const;
    void CountSentPart(int device);
    void CheckLimit(int device);
    void onRoutingTick();
    void FailOver(int device);
    void ExpireDue();
    void DispatchDue();
    void PutFirst(int device, const std::string& id);
    bool KeepWaiting(const ListedSms& sms, int device);
    void onDeviceSignal(int device, int signal, int batteryStatus, const std::string& kind);
    void onDeviceRing(int device, const std::string& number);
    void ReportMissedCall(const MissedCall& call);
    void onDeviceCallBusy(int device, bool busy, TCallStatus status);
    void onDeviceNewSms(int device, const std::string& text, const std::string& telNr,
                        const std::string& timeStamp, bool statusReport, const TUDHinfo& info);
    void onDeviceAfterSend(int device, const std::string& nrTel, int sendingStatus, int smsRef,
                           int partNr, int total, const std::string& marker);
    void onSearchProgress(int progress, const std::string& port, int found);
    void onModemFound();
    void onListPollTimer();
    void onScriptResult(const std::string& text);
    void onSmsListAnswer(const std::string& text);
    void TakeListSlice();
    void onTimeSyncError();
    void moveDevice(int device, const std::string& port);
    void swapDevicePorts(const PortSwap& swap);
    PortNames portsInUse() const;
    bool KeepForward(const ForwardedSms& sms, const std::string& sender, int device,
                     const QJsonObject& event);
    void NoteOutboxWrite(bool written, const std::string& what);
    void ReportKeptFileFailures();
    void OpenStore();
    void AttachStore();
    void NoteStoreProblem(StoreProblem problem, const std::string& reason);
    void StoreWritableAgain();
    void DispatchWaitingListed(int device);
    void onEntriesGivenUp(int forwards, int blips, int outcomes, int total);
    void LogLine(const std::string& text);

    // SmsListHost.
    bool DeviceConnected(int device) const override;
    bool DeviceActive(int device) const override;
    void SendThroughDevice(int device, const ListedSms& sms) override;
    void AppendListLog(const std::string& line) override;
    void RefuseListedSms(int device, const ListedSms& sms, const std::string& reason) override;
    void KeepNewListedSms(const SeenSmsIdSet& ids, const std::function<void()>& dispatch) override;
    void WaitForDevice(const ListedSms& sms) override;
    int DeviceForAny() const override;

    GatewayHost& host_;
    GatewayOptions options_;
    std::array<DeviceSlot, kDeviceCount> devices_;
    TOxGSM* search_ = nullptr;
    TOxTimeSync* timeSync_ = nullptr;
    std::chrono::milliseconds scriptTimeout_;
    std::string blipScriptUrl_;
    std::string forwardScriptUrl_;
    std::string listScriptUrl_;
    std::unique_ptr<StateStore> store_;
    // Why the store could not be opened or written, as last logged.
    std::string storeFailure_;
    StoreProblem storeProblem_ = StoreProblem::None;
    SeenIdStore seenIdStore_;
    SeenSmsIdSet seenSmsIds_;
    // The SMS being handed over is the operator's own (boxes allowed).
    bool manualSend_ = false;
    int lastQueuedParts_ = 0;
    int listSlowPollMs_ = 60000;
    ListPollErrorCount listPollErrors_;
    QTimer listPollTimer_;
    // One list request at a time: the next waits for its answer, error or
    // time limit, and for the answer to be taken.
    bool listPollRunning_ = false;
    std::chrono::steady_clock::time_point listPollStarted_;
    bool listSlowSaid_ = false;
    std::unique_ptr<ListAnswerTake> listTake_;
    bool listCutSaid_ = false;
    std::size_t listMaxLines_ = 1000;
    qint64 listMaxBytes_ = 4 * 1024 * 1024;
    QTimer keptFileCheckTimer_;
    ForwardOutbox* outbox_ = nullptr;
    std::unique_ptr<EventWebhook> webhook_;
    SmsStatusBook statusBook_{nullptr};
    // The SMS being handed over: its time limit (unix seconds, 0: none) and
    // whether it goes ahead of normal SMS.
    std::int64_t dispatchExpiry_ = 0;
    bool dispatchHigh_ = false;
    // When the next SMS's time runs out (0: none known); 1 looks at start.
    std::int64_t nextExpiry_ = 1;
    // The time the SMS being handed over is to be sent at (0: now), and when
    // the next waiting one is due (0: none known; 1 looks at start).
    std::int64_t dispatchDue_ = 0;
    std::int64_t nextDue_ = 1;
    // When the list script last answered (unix seconds; 0: not in this run).
    std::int64_t listLastSuccess_ = 0;
    std::unique_ptr<ListedSmsReporter> listedReporter_;
    bool outboxWriteFailed_ = false;
    // The list poll's failure with a reason (a certificate, an answer too
    // long) last logged.
    std::string listTlsFailure_;
    RingDebouncer ringDebouncer_;
    MissedCalls missedCalls_;
    std::array<RingHistogram, kDeviceCount> ringHistograms_{};
    DeviceRelocator* relocator_ = nullptr;
    SimServices* simServices_ = nullptr;
    std::string appliedTimeScript_;
    // Where the port search last found a modem.
    std::string foundPort_;
    int syncErrorCount_ = 0;
    bool watchdogStopped_ = false;
    bool stopped_ = false;
    CallLog callLog_;
    GatewayCounters counters_;
    std::string lastRefusal_;
    // The last listed SMS waits for its device's limit to reset.
    bool lastWaited_ = false;
    // Limits' resets and the fail-over are looked at every second.
    QTimer routingTimer_;
    std::chrono::seconds failoverAfter_{0};
    Device0Policy device0Policy_ = Device0Policy::First;
};

} // namespace celloblip
