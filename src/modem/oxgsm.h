#pragma once

#include "command_queue.h"
#include "forwarded_sms_guard.h"
#include "kept_send_queue.h"
#include "oxgsm_types.h"
#include "shared_value.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace celloblip {

class TOxGSMThread;

using StringList = std::vector<std::string>;

/// The serial port names of the computer plus the extra device paths, in
/// natural order (COM2 before COM10, ttyUSB2 before ttyUSB10).
void ReadComPorts(StringList& list, const StringList& extraPorts, bool withSystemPorts = true);

/// Shows a modal message for a refused property value. The application sets it
/// to a message box with the program title; tests capture the text. Texts are
/// code page 1250.
using MessageBoxHook = std::function<void(const std::string& text)>;
void SetMessageBoxHook(MessageBoxHook hook);
void ShowHostMessage(const std::string& text);

// A published property: a getter, a plain setter and the shared storage.
#define CELLO_PROPERTY(Type, Name, Default)                                                        \
public:                                                                                            \
    Type Name() const {                                                                            \
        return Name##_.get();                                                                      \
    }                                                                                              \
    void Set##Name(Type value) {                                                                   \
        Name##_.set(std::move(value));                                                             \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    SharedValue<Type> Name##_{Default};

// A property whose setter has rules of its own (written in oxgsm.cpp).
#define CELLO_RULED_PROPERTY(Type, Name, Default)                                                  \
public:                                                                                            \
    Type Name() const {                                                                            \
        return Name##_.get();                                                                      \
    }                                                                                              \
    void Set##Name(Type value);                                                                    \
                                                                                                   \
private:                                                                                           \
    SharedValue<Type> Name##_{Default};

/// One GSM phone or modem on one serial port. Lives on the main thread; its
/// worker (TOxGSMThread) alone talks to the port and raises every event on the
/// main thread while it waits.
class TOxGSM : public QObject {
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void(TOxGSM* Sender)>;
    using TAfterComRx = std::function<void(TOxGSM* Sender, const StringList& RxLines)>;
    using TOnNewSMS =
        std::function<void(TOxGSM* Sender, const std::string& PDU, const std::string& SMSText,
                           const std::string& TelNr, const std::string& Recipient, bool IsUDH,
                           TUDHinfo& UDHInfo, const std::string& SMSTimeStamp, bool StatusReport)>;
    using TOnNewQuestion =
        std::function<void(TOxGSM* Sender, const std::string& PromoQuestion,
                           const std::string& SMSText, const std::string& Number)>;
    using TOnSecretSMS =
        std::function<void(TOxGSM* Sender, const std::string& SMSText, const std::string& From)>;
    using TOnRing = std::function<void(TOxGSM* Sender, const std::string& NrTel)>;
    /// A received PDU had a field that could not be read ("PDU ERROR (...)").
    using TOnPduMessage = std::function<void(TOxGSM* Sender, const std::string& Message)>;
    using TOnCallBusy = std::function<void(TOxGSM* Sender, bool CallBusy, TCallStatus CallStatus)>;
    using TOnCheckSignalPower =
        std::function<void(TOxGSM* Sender, int Signal, bool AcPower, int BatteryStatus,
                           const std::string& StringSignal)>;
    using TOnGetModelGSM =
        std::function<void(TOxGSM* Sender, const std::string& Model, const std::string& IMEI,
                           const std::string& Bios, int SIMCapacity, int PhoneCapacity)>;
    using TOnSendProgress = std::function<void(TOxGSM* Sender, int QueueSMS)>;
    using TAfterSendMessage = std::function<void(
        TOxGSM* Sender, std::string& SMSMessageMarker, const std::string& NrTel, int& SendingStatus,
        const std::string& SMSText, int SMSRef, int SMSPartNr, int SMSTotal, bool WaitReport)>;
    /// The device's health changed (see DeviceHealth); raised once per change.
    using TOnHealthChange = std::function<void(TOxGSM* Sender, const DeviceHealth& Health)>;
    /// The supervision did something to the device (a radio reset, the port
    /// closed and opened again): one line in the operator's words (code page 1250).
    using TOnSupervision = std::function<void(TOxGSM* Sender, const std::string& Action)>;
    using TOnSearchProgress =
        std::function<void(TOxGSM* Sender, int Progress, const std::string& Port, int Found)>;

    explicit TOxGSM(QObject* owner = nullptr);
    ~TOxGSM() override;

    // --- Connection ---
    CELLO_RULED_PROPERTY(std::string, InstanceName, "")
public:
    /// The host's number for this device: 1 to 3 for the devices, 4 for the
    /// port search. Unset (0), it is read from the object name ("OxGSM2") or
    /// else from a digit that ends the instance name ("Cello2"); 0 when
    /// neither gives one.
    int Slot() const;
    void SetSlot(int slot) { Slot_.set(slot); }

private:
    SharedValue<int> Slot_{0};

    CELLO_PROPERTY(std::string, ComPort, "COM1")
    CELLO_PROPERTY(std::string, BaudRate, "115200")
public:
    bool Active() const { return Active_.get(); }
    /// Asks the worker to wind down and returns at once; SetActive(false)
    /// then waits for it. Devices stopped together wait for their parts on
    /// the air side by side, not one after the other.
    void RequestStop();
    void SetActive(bool value);
    bool Connected() const { return Connected_.get(); }
    void SetConnected(bool value);
    StringList InitStrings() const { return InitStrings_.get(); }
    void SetInitStrings(const StringList& value);

private:
    SharedValue<bool> Active_{false};
    SharedValue<bool> Connected_{false};
    SharedValue<StringList> InitStrings_;

    CELLO_PROPERTY(bool, AutoModemINIT, true)
    CELLO_PROPERTY(std::string, ResetCMD, "AT&F")
    CELLO_PROPERTY(bool, ResetModemOnClose, true)
    CELLO_RULED_PROPERTY(bool, HardModemStop, false)
    CELLO_PROPERTY(bool, AutoConnect, true)
    CELLO_PROPERTY(int, AutoConnectCNT, 0)
    CELLO_PROPERTY(int, ACTimerInterval, 2000)
    CELLO_RULED_PROPERTY(int, ATTimeout, 2000)
    CELLO_PROPERTY(int, ATDelay, 20)
    CELLO_PROPERTY(bool, MakeLog, false)
    CELLO_PROPERTY(std::string, LogFileName, "")
public:
    /// Write-only: queues a host AT command (tolerant); reading gives "".
    std::string ATCommand() const { return {}; }
    void SetATCommand(const std::string& value);

    // --- Signal, battery and calls ---
    CELLO_RULED_PROPERTY(bool, CheckPwrSig, true)
    CELLO_RULED_PROPERTY(int, CheckInterval, 5)
    CELLO_PROPERTY(bool, CanCheckPower, true)
    CELLO_PROPERTY(bool, CanCheckSignal, true)
    CELLO_PROPERTY(bool, EnableCIEV, true)
    CELLO_PROPERTY(bool, HangUpVoiceConnection, false)
    /// Seconds a device may be without network ("AT+CREG?" not registered,
    /// or no signal) before its radio is reset ("AT+CFUN=0" or "=4", then
    /// "=1"), and again every 5 minutes while it lasts; 0: never reset.
    CELLO_PROPERTY(int, RadioResetAfter, 60)
    /// The reset reboots the device ("AT+CFUN=1,1") instead: USB modems come
    /// back on another port then.
    CELLO_PROPERTY(bool, ResetWithReboot, false)
public:
    bool CallBusy() const { return CallBusy_.get(); }

private:
    SharedValue<bool> CallBusy_{false};
    CELLO_PROPERTY(bool, SendOneSignal, false)
    CELLO_RULED_PROPERTY(std::string, OwnPhoneNumber, "")
    CELLO_RULED_PROPERTY(std::string, PrefixForCountry, "+48")
    CELLO_PROPERTY(bool, CheckNumberSyntax, true)

    // --- Sending SMS ---
    CELLO_RULED_PROPERTY(std::string, SMSNumber, "")
    CELLO_RULED_PROPERTY(std::string, SMSText, "")
    CELLO_PROPERTY(std::string, SMSMessageMarker, "")
    CELLO_PROPERTY(bool, SMSFlash, false)
    CELLO_PROPERTY(bool, SMSReport, false)
    CELLO_PROPERTY(bool, SpecialSymbols, false)
    CELLO_PROPERTY(bool, CutCRLFfromText, true)
    CELLO_RULED_PROPERTY(int, SMSMergeMax, 3)
    /// The most parts one SMS may take; a longer text is refused whole
    /// before any part is queued. 0: no limit.
    CELLO_PROPERTY(int, SMSMaxParts, 0)
    CELLO_PROPERTY(bool, EncodeSMS, false)
    CELLO_PROPERTY(std::string, EncodePIN, "")

    // --- The SIM ---
    /// The PIN entered, once per connection, when "AT+CPIN?" says the SIM
    /// wants it ("": none, the device is degraded instead). 4 to 8 digits.
    CELLO_PROPERTY(std::string, SIMPIN, "")
    /// The SIM refused SIMPIN before: it is not entered again (a SIM locks
    /// for its PUK after three wrong ones). The host keeps this across runs
    /// and clears it when the PIN setting changes.
    CELLO_PROPERTY(bool, SIMPINRefused, false)
public:
    StringList TxMessageParts() const { return TxMessageParts_.get(); }
    void SetTxMessageParts(const StringList& value);

private:
    SharedValue<StringList> TxMessageParts_;

    // --- Receiving SMS ---
    CELLO_PROPERTY(bool, DisableIncomingSMS, false)
    CELLO_PROPERTY(bool, DisableAutoRxSMS, true)
    CELLO_PROPERTY(bool, GetUnreaded, true)
    CELLO_PROPERTY(bool, DeleteSMSafterRead, false)
    CELLO_PROPERTY(StringList, RecipientsTable, {})
    CELLO_PROPERTY(StringList, RecipientsGroups, {})
    CELLO_RULED_PROPERTY(char, RecipientSepStart, '=')
    CELLO_RULED_PROPERTY(char, RecipientSepStop, '.')
    CELLO_PROPERTY(std::string, Recipient, "")
    CELLO_PROPERTY(StringList, PromoQuestions, {})
    /// Seconds between listings of the whole storage while connected (0: none),
    /// for devices that announce nothing or lose an announcement. Only with
    /// DeleteSMSafterRead: without it every listing would report all again.
    CELLO_PROPERTY(int, StoredSmsCheckInterval, 60)
public:
    int SMSSIMCapacity() const { return SMSSIMCapacity_.get(); }
    int SMSPhoneCapacity() const { return SMSPhoneCapacity_.get(); }
    StringList PhoneBook() const { return PhoneBook_.get(); }
    void SetPhoneBook(const StringList& value);

private:
    SharedValue<int> SMSSIMCapacity_{0};
    SharedValue<int> SMSPhoneCapacity_{0};
    SharedValue<StringList> PhoneBook_;

    // --- Kept for the host only ---
    CELLO_PROPERTY(std::string, SMSPDU, "")
    CELLO_PROPERTY(int, SMSPDULength, 0)
    CELLO_PROPERTY(double, SMSTimeStamp, 0.0)
    CELLO_PROPERTY(std::string, UDHI, "")
    CELLO_PROPERTY(bool, IsUDH, false)
    CELLO_PROPERTY(bool, LongSMS, false)
    CELLO_PROPERTY(bool, SMSMerge, true)
    CELLO_PROPERTY(bool, AddrBookPhone, true)
    CELLO_PROPERTY(bool, AddrBookSIM, true)
    /// Device paths to offer besides the enumerated serial ports (";"-separated
    /// setting of the application): Bluetooth, pseudo-terminals, by-id links.
    CELLO_PROPERTY(StringList, ExtraPorts, {})
    /// False leaves the enumerated serial ports out of PortList (only ExtraPorts).
    CELLO_PROPERTY(bool, ListSystemPorts, true)

public:
    // --- Events (all raised on the main thread) ---
    TNotifyEvent OnGSMActivate, OnGSMDeActivate, OnConnecting, OnConnected, OnDisconnected,
        OnQuietError, OnSMSMemoryFull, OnGetPhoneBook;
    TAfterComRx OnAfterComRx;
    TOnNewSMS OnNewSMS;
    TOnNewQuestion OnNewQuestion;
    TOnSecretSMS OnSecretSMS;
    TOnRing OnRing;
    /// Raised after the message is in the modem log (as OnQuietError is).
    TOnPduMessage OnPduMessage;
    TOnCallBusy OnCallBusy;
    TOnCheckSignalPower OnCheckSignalPower;
    TOnGetModelGSM OnGetModelGSM;
    TOnSendProgress OnSendProgress;
    TAfterSendMessage OnAfterSend;
    TOnSearchProgress OnSearchProgress;
    /// A connection attempt failed; ConnectFailure() says why. Raised at
    /// every attempt, automatic reconnections included.
    TNotifyEvent OnConnectFailure;
    TOnHealthChange OnHealthChange;
    /// The SIM refused SIMPIN (SIMPINRefused is set): the host remembers it.
    TNotifyEvent OnSIMPINRefused;
    /// The network's answer to AskUSSD: the code asked, the "+CUSD:" status
    /// (0 answered, 2 ended, 4 not supported ...) and its text decoded in the
    /// character set AT+CSCS selected (code page 1250, and whole in 16 bits).
    using TOnUSSD = std::function<void(TOxGSM* Sender, const std::string& Code, int Status,
                                       const std::string& Text, const std::u16string& Text16)>;
    TOnUSSD OnUSSD;
    TOnSupervision OnSupervision;

    // --- Operations ---
    /// Number of send-queue lines queued, 0 for nothing to send, -1 when not connected.
    int SendSMS();
    /// The same without a box, for callers that run without an operator:
    /// why nothing was queued (the device is not active, a number or text the
    /// encoder refuses) goes to `refusal`. A device that is active but
    /// reconnecting takes the parts; they go out once it is connected.
    int SendSMS(std::string* refusal);
    /// SendSMS(refusal) for a 16-bit text (a UTF-8 list's Cyrillic, Greek,
    /// emoji) instead of SMSText: 7-bit when GSM 7-bit holds it, else UCS-2
    /// (SpecialSymbols plays no part). Number, flash, marker, report, merge
    /// limit and CutCRLFfromText as for SendSMS; with EncodeSMS the text goes
    /// through the code page 1250 path, as the cipher works on it.
    int SendSMS16(std::u16string_view text, std::string* refusal);
    /// OnAfterSend's status for a part whose AT+CMGS went out without an
    /// answer before the program ended: it may have been sent, so it is not
    /// sent again.
    static constexpr int SendStatusUnknown = -1;
    /// The same for a part whose text went out while the device dropped off,
    /// restarted or fell silent before its result: not sent again either.
    static constexpr int SendStatusUnknownDevice = -2;
    /// Either of the two: the part may or may not be on the air.
    static constexpr bool OutcomeUnknown(int status) {
        return status == SendStatusUnknown || status == SendStatusUnknownDevice;
    }
    void Dial(const std::string& Number);
    /// Asks the network a USSD code ("*101#"): false (nothing sent) for a code
    /// of anything but digits, "*" and "#", or while not connected. The
    /// answer comes with OnUSSD.
    bool AskUSSD(const std::string& Code);
    void SearchModem();
    void RefreshPortList();
    std::string NormalizeNumber(const std::string& Prefix, const std::string& Number) const;
    /// Raises OnQuietError and appends a non-"OK" LastMessage to the modem log.
    void ReportMessage();
    bool MatchPromoQuestion(const std::string& Text);
    /// Called from an OnNewSMS handler that could not keep the message it is
    /// given (its outbox failed): the message is not deleted from the device
    /// and is read again at the next listing.
    void LeaveOnDevice() { RxLeaveOnDevice = true; }
    /// Lists both memories now (as at a connection's start): what was left on
    /// the device while it could not be kept comes at once, not at the next
    /// storage check. Nothing while not connected or not receiving.
    void ListStoredSms();
    /// Read from an OnNewSMS handler: the message's text in 16 bits, whole
    /// where the code page 1250 text of the event lost characters (Cyrillic,
    /// emoji of a UCS-2 SMS); otherwise that text widened.
    const std::u16string& ReceivedText16() const;
    /// Read from an OnAfterSend handler: the part's text in 16 bits, whole
    /// for a part of SendSMS16; otherwise the event's text widened.
    const std::u16string& SentText16() const;

    std::string LastMessage() const { return LastMessage_.get(); }
    void SetLastMessage(std::string text) { LastMessage_.set(std::move(text)); }
    TPhone Phone() const { return Phone_.get(); }
    /// Why the last connection attempt failed; Problem None once connected.
    TConnectFailure ConnectFailure() const { return ConnectFailure_.get(); }
    /// The most pressing problem active; fine when none is (or not connected).
    DeviceHealth Health() const;
    TCapabilityTable Capabilities() const { return Caps_.get(); }
    StringList PortList() const { return PortList_.get(); }
    bool NeverConnected() const { return NeverConnected_.get(); }
    bool Searching() const { return Searching_.get(); }
    uint8_t RefNumber() const { return RefNumber_.get(); }
    /// Queued AT commands (zero while inactive) and SMS parts (those kept on
    /// disk while inactive).
    int CommandQueueCount() const;
    int SendQueueCount() const;
    /// Takes whole SMS none of whose parts was tried out of the running send
    /// queue (and the kept one), for another device: one list of parts per
    /// SMS. Nothing without a worker. Call inside a state-store transaction
    /// with the AddParts that takes them.
    std::vector<std::vector<QueuedPart>> TakeUntriedSms();
    /// Queues parts another device gave up (kept as this device's own); false
    /// without a worker.
    bool AddParts(const std::vector<QueuedPart>& parts);

    /// The device's waiting SMS parts on disk (no file: not kept). Parts kept
    /// when the device stopped go out after its next start.
    KeptSendQueue KeptQueue;
    /// The stored SMS handed over whose deletion is not confirmed: read again
    /// after a crash, they are deleted, not handed over twice.
    ForwardedSmsGuard Forwarded;
    /// The longest wait for a part's result after its text went out.
    std::atomic<int> SendResultLimitMs{60000};

    static std::string NewInstanceName();
    /// Rounds of 10 ms that Active := False waits for the worker (3001: ~30 s).
    void SetStopWaitRounds(int rounds) { StopWaitRounds = rounds; }
    /// The folder of ReferenceNumbers.ini; the program's own by default.
    void SetAppDir(const std::string& dir) {
        AppDir = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    }

    // --- Dispatchers, run on the main thread with the event's arguments ---
    /// False when no handler took the lines (the worker keeps them).
    bool DoAfterComRx(const StringList& lines);
    /// True when the handler asked to leave the message on the device.
    bool DoNewSMS(ReceivedSms sms);
    /// A stored SMS handed over was deleted from the device.
    void DoStoredSmsDeleted(const std::string& pdu) { Forwarded.Forget(pdu); }
    void DoRing(const std::string& number);
    void DoPduMessage(const std::string& message);
    void DoAfterSend(SentPartOutcome outcome);
    void DoCheckSignalPower(const SignalPowerReading& reading);
    void DoGetModelGSM(const std::string& model, const std::string& imei, const std::string& bios);
    void DoSendProgress(int queued);
    void DoSearchProgress();
    void DoSecretSMS(const std::string& text, const std::string& from);
    void DoNewQuestion(const std::string& question, const std::string& text,
                       const std::string& number);
    void DoCallBusy(bool busy, TCallStatus status);
    void DoConnected();
    void DoDisconnected();
    // What the worker learnt, handed over on the main thread (the worker
    // writes nothing of the component).
    /// A connection attempt begins with these capabilities.
    void DoConnecting(const TCapabilityTable& caps);
    /// The set-up is through: the device is usable with these capabilities.
    void DoLinkUp(const TCapabilityTable& caps);
    /// Why this attempt failed; raises OnConnectFailure.
    void DoConnectFailure(const TConnectFailure& failure);
    /// The device's identity and figures, with its SMS memories' sizes.
    void DoPhoneRead(const TPhone& phone, int simCapacity, int phoneCapacity);
    /// Entries read for the phone book (raising OnGetPhoneBook when `done`).
    void DoPhoneBookLines(const StringList& entries, bool done);
    /// One problem begins (`active`, with its cause) or ends; OnHealthChange
    /// is raised when the device's health changes with it. Every problem ends
    /// with the connection.
    void DoProblem(DeviceProblem problem, bool active, const std::string& cause = {});
    /// The SIM refused SIMPIN: SIMPINRefused is set, OnSIMPINRefused raised.
    void DoSimPinRefused();
    void DoUssdAnswer(const std::string& code, int status, const std::u16string& text);
    void DoSupervision(const std::string& action) {
        if (OnSupervision) OnSupervision(this, action);
    }
    /// A feature the device lacks, said once for the component's life.
    void DoFeatureAbsent(const std::string& line) {
        if (FeaturesAbsentSaid.insert(line).second) DoSupervision(line);
    }
    /// The device has no network now (a problem of the supervision polls).
    bool NetworkDown() const;
    /// The worker's last act: it has ended and may be freed.
    void WorkerTerminated(TOxGSMThread* worker);
    /// Whether a handler would take OnAfterComRx's lines, OnCheckSignalPower's
    /// readings or OnSendProgress's counts: read by the worker, which hands
    /// nothing over for an event nobody handles. Refreshed on the main thread
    /// at activation, at every dispatched event and every check tick.
    bool HandlesAfterComRx() const { return HandlesAfterComRx_; }
    bool HandlesSignalPower() const { return HandlesSignalPower_; }
    bool HandlesSendProgress() const { return HandlesSendProgress_; }
    void DoNotify(const TNotifyEvent& event) {
        if (event) event(this);
    }

    /// The entry of PromoQuestions that the text starts with (case ignored).
    std::optional<std::string> PromoQuestionOf(const std::string& text) const;

private:
    void CheckTick();
    void AutoConnectTick();
    void RefreshHandledEvents();
    void AbandonWorker();
    uint8_t LoadReferenceNumber() const;
    void SaveReferenceNumber();
    std::string ReferenceFilePath() const;
    void SearchTick();
    void ReportSearchFound();
    void SearchNextPort();
    void AppendLogEntry(const std::string& fileName, const std::string& text);
    TOxGSMThread* CurrentWorker() const;
    void TakeKeptParts(TOxGSMThread* worker);

public:
    /// A part of unknown outcome leaves the worker's queue: its outcome is
    /// raised and the kept queue saved in one transaction of the store, so a
    /// crash between the two neither loses it nor reports it twice.
    void SettleUnknownPart(const std::string& line, SendQueueT& queue);

private:
    int QueueSMS(std::string* refusal);
    /// Queues what `split` makes of the message (send-queue lines, the
    /// reference counter advanced) on the current worker.
    int QueueSplitSMS(std::string* refusal,
                      const std::function<int(uint8_t& reference, StringList& lines)>& split);

    QPointer<TOxGSMThread> Worker;
    /// The lines of DoFeatureAbsent said so far (main thread).
    std::set<std::string> FeaturesAbsentSaid;
    std::vector<QPointer<TOxGSMThread>> AbandonedWorkers;
    SharedValue<std::string> LastMessage_{"OK"};
    QTimer AutoConnectTimer;
    QTimer CheckTimer;
    QTimer SearchTimer;
    int AutoConnectTries = 0;
    // A worker ended by an error: the reconnection starts a new one.
    bool RestartWorker = false;
    SharedValue<bool> UserDisconnect{false};
    SharedValue<bool> NeverConnected_{true};
    SharedValue<bool> Searching_{false};
    int SearchIndex = 0;
    bool RefFileFailureReported = false;
    int StopWaitRounds = 3001;
    SharedValue<uint8_t> RefNumber_{0};
    std::string AppDir;
    SharedValue<StringList> PortList_;
    SharedValue<TPhone> Phone_;
    SharedValue<TConnectFailure> ConnectFailure_;
    // Each problem's cause while it is active; main thread only.
    std::array<std::optional<std::string>, kDeviceProblemCount> Problems;
    SharedValue<DeviceHealth> Health_;
    void ClearProblems();
    SharedValue<TCapabilityTable> Caps_;

    std::atomic<bool> HandlesAfterComRx_{false}, HandlesSignalPower_{false},
        HandlesSendProgress_{false};

    // What the running OnNewSMS handler reads and answers.
    const std::u16string* RxText16 = nullptr;
    bool RxLeaveOnDevice = false;
    // What the running OnAfterSend handler reads.
    const std::u16string* TxText16 = nullptr;
    int SearchProgress = 0, SearchFound = 0;
    std::string SearchPort;
};

#undef CELLO_PROPERTY
#undef CELLO_RULED_PROPERTY

} // namespace celloblip
