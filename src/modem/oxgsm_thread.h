#pragma once

#include "at_reply.h"
#include "command_queue.h"
#include "oxgsm.h"
#include "radio_supervision.h"
#include "serial_port.h"
#include "shared_value.h"
#include "sms_pdu.h"
#include "wake_signal.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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

    // What the device sent, interpreted as the loop does. Worker thread only:
    // the events they raise wait for the main thread. Public so that the
    // fuzzer drives these very paths with arbitrary bytes.
    /// A reply to a queued command (the command step).
    void HandleCommandReply(const QueuedCommand& command, const std::string& reply);
    /// The result of a queued command, good or bad.
    void HandleCommandReply(const QueuedCommand& command, const AtReply& reply);
    /// Text that came without a command (the receive step).
    void HandleUnsolicited(const std::string& text);
    /// A reply's text without the unsolicited results in it, which are kept
    /// for the next receive step.
    std::string KeepUnsolicited(const std::string& reply);
    /// Every result the worker reads, with its reader.
    static std::span<const ResultRoute> ResultTable();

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
    /// Cancels a send a device may still be waiting to get the text of.
    void CancelPendingSend();
    /// The exchange alone, its end told apart; the unsolicited results that
    /// came meanwhile are kept for the receive step.
    AtReply Exchange(const std::string& command, const std::vector<std::string>& expected = {});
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
    void HandleUssdAnswer(const std::string& text, const QueuedCommand* command);
    /// Reads what a SIM-related command's reply says (the character set).
    void NoteSimReply(const QueuedCommand& command, const AtReply& reply);
    /// While the SIM is locked nothing that needs it is asked or sent.
    bool SimLocked = false;
    int SmsFullIndicator = 0;
    std::string Charset = "GSM";
    std::string UssdCode;
    void ReadIdentity();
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
    // result table; `command` is the queued command whose reply the text
    // is, null for text that came unasked.
    void ParseIndications(const std::string& text, const QueuedCommand* command = nullptr);
    void ReadBattery(const std::string& line, const StringList& after);
    void ReadSignal(const std::string& line, const StringList& after);
    void ReadUnsolicited();
    /// How long an idle receive step may sleep.
    int IdleWaitMs() const;
    void KeepPendingUnsolicited();
    void ForgetKeptCalls();
    void HandleCallerId(const std::string& text, const QueuedCommand* command);
    void HandleCallIndicators(const std::string& text, const QueuedCommand* command);
    void HandlePhoneBookLines(const std::string& reply, const QueuedCommand* command);
    void HandleStatusReport(const std::string& text, const QueuedCommand* command);
    /// Hands the text to the reader of each result it holds, in the table's
    /// order: those of a command's reply, or those that come unasked.
    void RouteResults(const std::string& text, const QueuedCommand* command);
    void ReportThreadError(const std::string& message);
    void ReportUnreadableText(const std::string& message, const std::string& text);
    void ReportPduMessages();
    void QueueStorageCheck();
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
    bool SendsHeld() const { return Network.HoldsSends(); }
    NetworkSupervisor Network;
    SilenceCounter Silence;
    bool RadioOffRefused = false;
    bool RadioResetRunning = false;
    std::vector<std::string> RadioResetCommands;
    std::chrono::seconds RadioResetLasting{0};

    // Reception of SMS and status reports.
    void HandleNewMessageNotice(const std::string& text, const QueuedCommand* command);
    void HandleListing(const std::string& reply, const QueuedCommand* command);
    void HandleReadReply(const std::string& reply, const QueuedCommand* command);
    void HandleDirectDelivery(const std::string& text, const QueuedCommand* command);
    // Each gives false when the host left the message on the device.
    bool DeliverMessage(const std::string& pdu, const ReceivedPdu& record);
    bool DeliverStatusReport(const std::string& pdu, const ReceivedPdu& record);
    bool RaiseNewSMS(const ReceivedSms& sms);
    void DeliverCdsReport(const std::string& pdu);

    // Transmission of queued SMS parts.
    void SendStep();
    /// Reads the device's words to AT+CMGS; unsolicited results are kept.
    /// True when something came (bytes), false on silence or a lost port.
    bool ReadSendAnswer(int ms, std::string& answer, bool& prompted, FinalResult& final);
    bool WaitForPrompt(std::string& answer, FinalResult& final);
    void WaitForSendResult(std::string& answer, bool& answered, FinalResult& final, bool onAir);
    void SendSucceeded(std::string buffer, const std::string& answer);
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
    std::string KeptUnsolicited;

public:
    /// The PDU reader's messages of this turn (worker thread only).
    StringList PduMessages;
};

} // namespace celloblip
