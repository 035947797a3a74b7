#pragma once

#include "at_reply.h"
#include "command_queue.h"
#include "oxgsm.h"
#include "radio_supervision.h"
#include "serial_port.h"
#include "shared_value.h"
#include "sms_pdu.h"
#include "stored_sms.h"
#include "wake_signal.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

namespace celloblip {

struct ResultRoute;

/// Sends the PDU reader's operator messages to the worker whose thread reads
/// the PDU (it reports them for its device); installed once per process.
void InstallPduMessageRouting();

/// The component's settings as the worker uses them: a copy taken at each
/// connection, so a change takes effect at the next one. The operator's
/// hang-up option is not among them: it applies to a running device at once.
struct WorkerSettings {
    std::string comPort, baudRate, resetCommand, prefixForCountry;
    bool autoModemInit = true, resetOnClose = true, disableIncomingSms = false,
         disableAutoRxSms = true, deleteAfterRead = false, getUnread = true,
         checkPowerSignal = true, canCheckPower = true, canCheckSignal = true, enableCiev = true,
         smsReport = false;
    int atTimeout = 2000, storedSmsCheckInterval = 60, radioResetAfter = 60;
    bool resetWithReboot = false;
    std::string simPin;
    bool simPinRefused = false;
    StringList initStrings, recipientsTable, recipientsGroups;
    char recipientSepStart = '=', recipientSepStop = '.';
};

/// The settings of a component, read now.
WorkerSettings SettingsOf(const TOxGSM& gsm);

/// The worker of one TOxGSM: the only code that touches the serial port. Its
/// run() is the loop (no Qt event loop of its own); every event it raises runs
/// on the main thread while the worker waits for it.
class TOxGSMThread : public QThread {
    Q_OBJECT

public:
    enum Request { None = 0, Connect = 1, Disconnect = 2 };

    explicit TOxGSMThread(TOxGSM* owner);
    ~TOxGSMThread() override;

    TOxGSM* const Owner;
    /// Raised by whatever gives the worker work: its queues (on every new
    /// entry) and the component (requests to connect, disconnect or stop).
    const WakeSignal Wake;
    void WakeUp() const { Wake.Raise(); }
    std::atomic<bool> StopRequest{false};
    std::atomic<int> ConnectRequest{None};
    /// What the worker is doing, in words, for the modem log of an error.
    std::atomic<const char*> Step{"starting"};
    std::atomic<bool> ErrorFlag{false};
    SharedValue<std::string> PortName;
    SharedValue<std::string> BaudText;
    CommandQueueT CommandQueue;
    SendQueueT SendQueue;
    /// Lines of the current exchange for OnAfterComRx; touched by the main
    /// thread only inside DoAfterComRx, while the worker waits.
    StringList FTComRxLines;

    /// Set when the component gave up waiting for this worker: from then on it
    /// raises no event and ends at its next chance.
    std::atomic<bool> Abandoned{false};
    /// The loop was left by an error, not by a stop request.
    std::atomic<bool> EndedByError{false};
    /// The device refused "AT+CREG?" on this connection: not asked again.
    std::atomic<bool> NetworkPollRefused{false};
    /// Likewise "AT+CNMI?", the poll that shows a set-up the device lost.
    std::atomic<bool> SetupPollRefused{false};

    // What the device sent, interpreted as the loop does. Worker thread only:
    // the events they raise wait for the main thread. Public so that the
    // fuzzer drives these very paths with arbitrary bytes.
    /// The result of a queued command, good or bad.
    void HandleCommandReply(const QueuedCommand& command, const AtReply& reply);
    /// What came without a command (the receive step).
    void HandleUnsolicited(const AtEvents& events);
    /// Keeps a result that came unasked for the receive step.
    void KeepUnsolicited(AtEvent event);
    /// Every result the worker reads, with its reader.
    static std::span<const ResultRoute> ResultTable();
    /// Unasked results waiting for the receive step (worker thread only).
    const AtEvents& KeptResults() const { return KeptUnsolicited; }

protected:
    void run() override;

private:
    // The channel to the modem.
    /// One exchange with the command's time limit and reply prefixes; a
    /// failure is reported and returned, the caller decides what follows.
    AtReply SendSerialAT(const QueuedCommand& command);
    AtReply SendSerialAT(const std::string& command);
    /// One exchange of the set-up, nothing reported.
    AtReply PlainExchange(const std::string& command);
    /// An identity or memory question: its reply is read until the device
    /// falls quiet, so a text that itself says "OK" stays with its command.
    AtReply SettledExchange(const std::string& command);
    /// Cancels a send a device may still be waiting to get the text of.
    void CancelPendingSend();
    /// The exchange alone, its end told apart; the unsolicited results that
    /// came before or meanwhile are kept for the receive step.
    AtReply Exchange(const QueuedCommand& command);
    /// Reads what the device said since the last exchange ended, without
    /// waiting: none of it is the reply to the command about to go out.
    void TakeWhatCameBefore();
    /// Ends the connection after a failure that leaves the device unusable.
    void FailConnection();
    /// Selects the memory a queued command refers to, when another one is.
    bool SelectMemory(SmsStore memory);
    SmsStore SelectedMemory = SmsStore::Any;
    void Pause(int ms);

    // Connection set-up and shut-down.
    bool ConnectModem();
    void DisconnectModem();
    bool ProbeCapabilities(TCapabilityTable& caps);
    bool SendSetupCommands(TCapabilityTable& caps);
    /// "AT+CNMI" with the first value the device takes among those its
    /// "=?" answer allows; false when it takes none.
    bool BargainIndications(TCapabilityTable& caps);
    /// A feature the device refused: marked absent, named once with what
    /// follows from it.
    void FeatureAbsent(TCapability& cap, const std::string& command, const char* what,
                       const char* effect);
    /// The "AT+CNMI=?" answer of this connection, for the values to try.
    std::string IndicationChoices;
    /// Records why this connection attempt failed, for OnConnectFailure.
    void ConnectFailed(TConnectProblem problem, const std::string& step = {},
                       const std::string& detail = {});
    /// The set-up command that failed first in this attempt, if any.
    std::string FailedSetupStep;
    // The SIM (oxgsm_sim.cpp).
    /// "AT+CPIN?" and, where the SIM wants it, the PIN once; raises the SIM
    /// problems. Sets SimLocked when the SIM stays locked.
    void CheckSim();
    void RaiseSimProblem(DeviceProblem problem, const std::string& cause);
    /// The cause's note on attempts left, where the device tells them.
    std::string PinAttemptsNote();
    /// The position of "smsfull" in "AT+CIND=?", for its "+CIEV".
    void ReadIndicatorNames();
    /// Lists both memories at once: the SIM's memory is full.
    void QueueMemoryListing();
    void HandleUssdAnswer(const AtEvents& events, const QueuedCommand* command);
    /// Reads what a SIM-related command's reply says (the character set).
    void NoteSimReply(const QueuedCommand& command, const AtReply& reply);
    /// While the SIM is locked nothing that needs it is asked or sent.
    bool SimLocked = false;
    int SmsFullIndicator = 0;
    std::string Charset = "GSM";
    std::string UssdCode;
    void ReadIdentity();
    /// The value an identity command answers ("" when it fails).
    std::string IdentityValue(const std::string& command);
    /// OnGetModelGSM's texts, as the last ReadIdentity read them.
    struct {
        std::string model, imei, bios;
    } IdentityText;
    void ReadMemoryFigures();
    void ReadPhoneBookFigures();
    void QueueFirstWork(const TCapabilityTable& caps);

    // The loop.
    void Turn();
    void ClearRequest(int served);
    void CommandStep();
    // Readers of the device's results, each found by its prefix in the
    // result table; they get the events of their prefix. `command` is the
    // queued command whose reply they are, null for results that came unasked.
    void ReadBattery(const AtEvents& events, const QueuedCommand* command);
    void ReadSignal(const AtEvents& events, const QueuedCommand* command);
    void ReadUnsolicited();
    /// How long an idle receive step may sleep.
    int IdleWaitMs() const;
    void KeepPendingUnsolicited();
    void ForgetKeptCalls();
    void HandleCallerId(const AtEvents& events, const QueuedCommand* command);
    void HandleRing(const AtEvents& events, const QueuedCommand* command);
    void HandleCallIndicators(const AtEvents& events, const QueuedCommand* command);
    void HandlePhoneBookLines(const AtEvents& events, const QueuedCommand* command);
    void HandleStatusReport(const AtEvents& events, const QueuedCommand* command);
    void HandleStartUp(const AtEvents& events, const QueuedCommand* command);
    /// Hands the events to the reader of each result among them, in the
    /// table's order: those of a command's reply, or those that came unasked.
    void RouteResults(const AtEvents& events, const QueuedCommand* command);

    // Calls (oxgsm_calls.cpp).
    /// The caller's number to the host and the hang-up queued.
    void RaiseRing(std::string number);
    /// "ATH", "AT+CHUP" and "AT" first in the queue, where the host hangs up.
    void QueueHangUp();
    /// A ring still waiting for its "+CLIP" is taken as withheld once its
    /// time is up, or at once when the call ends before.
    void CheckBareRing(bool callEnded = false);
    struct {
        bool pending = false; // a bare ring waits for its caller ID
        std::chrono::steady_clock::time_point deadline, lastRing;
        bool reported = false;         // the ringing call was reported
        bool reportedWithheld = false; // ... without a caller ID
        bool clipInRead = false;
    } Ringing;
    void ReportThreadError(const std::string& message);
    void ReportUnreadableText(const std::string& message, const std::string& text);
    void ReportPduMessages();
    void QueueStorageCheck();
    /// Lists the memories one after the other; their messages go on together.
    void QueueListing(const std::string& listing, CommandPriority priority,
                      std::initializer_list<SmsStore> memories);
    bool StorageCheckApplies() const;

    // Supervision (oxgsm_supervision.cpp): the polls' readings, the radio
    // reset, a device that stopped answering.
    /// Reads a command's outcome; true when it took over the failure (a
    /// poll's silence is counted, not fatal at once).
    bool Supervise(const QueuedCommand& command, const AtReply& reply);
    void StartSupervision();
    /// A part's send was refused with this result.
    void SendRefused(const FinalResult& final);
    void NetworkChanged();
    void StartRadioReset();
    void RadioResetStep(const QueuedCommand& command, const AtReply& reply);
    void QueueRadioCommand(const std::string& command);
    void ReopenSilentDevice();
    bool SendsHeld() const { return Network.HoldsSends() || Restart.pending; }
    // A device that restarted on its own line (oxgsm_supervision.cpp).
    /// A sign of a restart: start-up lines, an echo after "ATE0", a set-up
    /// the polls show lost. `smsReady`: the device says it can take the
    /// set-up now.
    void RestartSeen(bool smsReady);
    /// Sets the device up again once it is ready (or its time is up).
    void SetUpAgainIfRestarted();
    struct {
        bool pending = false;
        bool quiet = false; // the device is still finishing its first start
        std::chrono::steady_clock::time_point due;
    } Restart;
    /// When this connection's set-up ended.
    std::chrono::steady_clock::time_point SetUpAt;
    /// The last "AT+CNMI?" showed the set-up lost and set the device up again.
    bool SetupPollRestarted = false;
    /// "ATE0" succeeded: an echo from now on means the device restarted.
    bool EchoOff = false;
    NetworkSupervisor Network;
    SilenceCounter Silence;
    bool RadioOffRefused = false;
    bool RadioResetRunning = false;
    std::vector<std::string> RadioResetCommands;
    std::chrono::seconds RadioResetLasting{0};

    // Reception of SMS and status reports.
    void HandleNewMessageNotice(const AtEvents& events, const QueuedCommand* command);
    void HandleListing(const AtEvents& events, const QueuedCommand* command);
    void HandleReadReply(const AtEvents& events, const QueuedCommand* command);
    void HandleDirectDelivery(const AtEvents& events, const QueuedCommand* command);
    /// The messages of both memories' listings go on in the order they came.
    void DeliverListed();
    /// A stored entry whose PDU cannot be read stays on the device; the
    /// operator hears of it once.
    void EntryLeftOnDevice(SmsStore memory, const std::string& index, const std::string& why);
    struct ListedSms {
        ArrivedSms arrival;
        SmsStore memory = SmsStore::Any;
        std::string index, pdu;
        ReceivedPdu record;
    };
    std::vector<ListedSms> Listed;
    /// What is handed over now was read from a memory (and will be deleted).
    bool DeliveringStored = false;
    /// The deletion of a message handed over, its PDU with it.
    QueuedCommand Deletion(const std::string& index, SmsStore memory, const std::string& pdu) const;
    std::set<std::pair<SmsStore, std::string>> EntriesNamed;
    // Each gives false when the host left the message on the device.
    bool DeliverMessage(const std::string& pdu, const ReceivedPdu& record);
    bool DeliverStatusReport(const std::string& pdu, const ReceivedPdu& record);
    bool RaiseNewSMS(ReceivedSms sms);
    void DeliverCdsReport(const std::string& pdu);

    // Transmission of queued SMS parts.
    void SendStep();
    /// Reads the device's words to AT+CMGS; unsolicited results are kept.
    /// True when something came (bytes), false on silence or a lost port.
    bool ReadSendAnswer(int ms, std::string& answer, bool& prompted, FinalResult& final);
    /// The device said it is starting up while a part was under way: no
    /// prompt or result will come for it.
    bool StartUpDuringSend = false;
    bool WaitForPrompt(std::string& answer, FinalResult& final);
    void WaitForSendResult(std::string& answer, bool& answered, FinalResult& final, bool onAir);
    void SendSucceeded(std::string buffer, const std::string& answer);
    /// The part's text went out and no result came: it may be on the air,
    /// so it is reported as of unknown outcome and never sent again.
    void SettleUnknownOutcome(const std::string& buffer, bool talked);
    void CountSendFailure();
    void AbandonHead(std::string buffer);
    void ReportQueueLength();

    // Talking to the main thread.
    void Synchronize(const std::function<void()>& call);
    void Show(const std::string& text);
    void Report(const std::string& message);
    void RaiseAfterComRx();

    /// Taken at each connection.
    WorkerSettings Settings;
    /// The capabilities of this connection (the component gets a copy).
    TCapabilityTable Caps;
    /// Why this connection attempt failed, for OnConnectFailure.
    TConnectFailure Failure;
    /// The device's identity and figures as read at this connection.
    TPhone PhoneRead;
    int SimCapacity = 0, PhoneCapacity = 0;

    std::unique_ptr<SerialPort> Serial;
    bool LinkOpen = false;
    bool PortHasData = false;
    bool LinkHeld = false;
    std::chrono::steady_clock::time_point NextStorageCheck;
    AtEvents KeptUnsolicited;

public:
    /// The PDU reader's messages of this turn (worker thread only).
    StringList PduMessages;
};

} // namespace celloblip
