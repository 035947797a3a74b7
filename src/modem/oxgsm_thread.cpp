#include "oxgsm_thread.h"

#include "at_reader.h"
#include "charsets.h"
#include "codec_errors.h"
#include "cp1250.h"
#include "reply_fields.h"
#include "sim_replies.h"
#include "text_lines.h"
#include "thread_handoff.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace celloblip {

namespace {

// Unsolicited text collected in one receive step is bounded: a device that
// streams without a final result loses its connection instead of our memory.
constexpr std::size_t kMaxUnsolicitedText = 256 * 1024;
// How long a "+CMT:" or "+CDS:" header waits for its PDU line.
constexpr auto kPduLineWait = std::chrono::milliseconds(1500);
// How long the rest of a line may keep silent before the text is taken as it
// is (a device that never ends its line must not hold the worker).
constexpr int kRestOfLineWaitMs = 100;
// An idle worker wakes when the device speaks or work is queued for it; this
// bounds its sleep for what comes by time alone (the storage check) or is not
// signalled (a platform without the wake signal).
constexpr int kIdleWaitMs = 1000;

// The messages of the worker running on this thread; none elsewhere.
thread_local StringList* tlsPduMessages = nullptr;

} // namespace

void InstallPduMessageRouting() {
    static std::once_flag once;
    std::call_once(once, [] {
        SetPduMessageHook([](const std::string& message) {
            if (tlsPduMessages) tlsPduMessages->push_back(message);
        });
    });
}

// The reader's messages are the operator's: to the modem log, then to the host
// (its call log). Never a box: nobody may be there to close it.
void TOxGSMThread::ReportPduMessages() {
    if (PduMessages.empty()) return;
    StringList messages;
    messages.swap(PduMessages);
    for (const std::string& message : messages) {
        Report(message);
        if (!Abandoned) Synchronize([this, message] { Owner->DoPduMessage(message); });
    }
}

WorkerSettings SettingsOf(const TOxGSM& gsm) {
    WorkerSettings s;
    s.comPort = gsm.ComPort();
    s.baudRate = gsm.BaudRate();
    s.resetCommand = gsm.ResetCMD();
    s.prefixForCountry = gsm.PrefixForCountry();
    s.autoModemInit = gsm.AutoModemINIT();
    s.resetOnClose = gsm.ResetModemOnClose();
    s.disableIncomingSms = gsm.DisableIncomingSMS();
    s.disableAutoRxSms = gsm.DisableAutoRxSMS();
    s.deleteAfterRead = gsm.DeleteSMSafterRead();
    s.getUnread = gsm.GetUnreaded();
    s.checkPowerSignal = gsm.CheckPwrSig();
    s.canCheckPower = gsm.CanCheckPower();
    s.canCheckSignal = gsm.CanCheckSignal();
    s.enableCiev = gsm.EnableCIEV();
    s.smsReport = gsm.SMSReport();
    s.atTimeout = gsm.ATTimeout();
    s.storedSmsCheckInterval = gsm.StoredSmsCheckInterval();
    s.radioResetAfter = gsm.RadioResetAfter();
    s.resetWithReboot = gsm.ResetWithReboot();
    s.initStrings = gsm.InitStrings();
    s.recipientsTable = gsm.RecipientsTable();
    s.recipientsGroups = gsm.RecipientsGroups();
    s.recipientSepStart = gsm.RecipientSepStart();
    s.recipientSepStop = gsm.RecipientSepStop();
    s.simPin = gsm.SIMPIN();
    s.simPinRefused = gsm.SIMPINRefused();
    return s;
}

TOxGSMThread::TOxGSMThread(TOxGSM* owner) : Owner(owner), Settings(SettingsOf(*owner)) {
    CommandQueue.WakeOnAdd(&Wake);
    SendQueue.WakeOnAdd(&Wake);
    PortName.set(owner->ComPort());
    BaudText.set(owner->BaudRate());
}

// Freed only once the thread has ended; its last act was a hand-off.
TOxGSMThread::~TOxGSMThread() {
    AfterLastHandOff();
}

// --- Talking to the main thread ---

// Runs the call on the main thread and waits for it. If the queued call is
// dropped unrun (the component went away), the capture still ends and the
// wait returns.
void TOxGSMThread::Synchronize(const std::function<void()>& call) {
    if (Abandoned) return;
    struct Done {
        std::promise<void> promise;
        ~Done() { promise.set_value(); }
    };
    auto done = std::make_shared<Done>();
    std::future<void> finished = done->promise.get_future();
    PostHandOff(Owner, [&call, done = std::move(done)] { call(); });
    finished.wait();
}

// The lines go with the call; a host without a handler leaves them to the
// worker, which adds to them until one is there.
void TOxGSMThread::RaiseAfterComRx() {
    // Nobody to take them: no hand-off, the lines stay as if not taken.
    if (!Owner->HandlesAfterComRx()) return;
    bool taken = false;
    Synchronize([this, &taken, lines = FTComRxLines] { taken = Owner->DoAfterComRx(lines); });
    if (taken) FTComRxLines.clear();
}

void TOxGSMThread::Show(const std::string& text) {
    FTComRxLines = SplitLines(text);
    RaiseAfterComRx();
}

void TOxGSMThread::Report(const std::string& message) {
    if (Abandoned) return;
    Synchronize([this, message] {
        Owner->SetLastMessage(message);
        Owner->ReportMessage();
    });
}

// Without a link nothing comes from the port: the worker sleeps until the
// component asks for something (a connection, a stop) or the time is up.
// The requests are looked at after the signal is taken back, so none raised
// meanwhile is slept through.
void TOxGSMThread::Pause(int ms) {
#ifdef Q_OS_UNIX
    if (const int fd = Wake.Descriptor(); fd >= 0) {
        Wake.Clear();
        if (StopRequest || Abandoned || ConnectRequest == Connect) return;
        pollfd wake{fd, POLLIN, 0};
        while (::poll(&wake, 1, ms) < 0 && errno == EINTR) {
        }
        return;
    }
#endif
    QThread::msleep(static_cast<unsigned long>(ms));
}

// --- The channel ---

namespace {

// How long an identity question's reply may go on after its final result: a
// text that itself says "OK" is followed by the real one at once.
constexpr int kSettleMs = 40;

} // namespace

void TOxGSMThread::KeepUnsolicited(AtEvent event) {
    KeptUnsolicited.push_back(std::move(event));
}

void TOxGSMThread::TakeWhatCameBefore() {
    if (!Serial->IsOpen() || !Serial->WaitReadable(0)) return;
    const int error = Serial->ErrorCode;
    AtEvents events;
    Serial->ReadEvents(0, events);
    // A line still on its way stays with the reader; it was sent before the
    // command, so the reader takes it as unasked.
    for (AtEvent& event : events)
        if (event.kind == AtEvent::Kind::Unsolicited) KeepUnsolicited(std::move(event));
    Serial->ErrorCode = error;
}

AtReply TOxGSMThread::Exchange(const QueuedCommand& command) {
    TakeWhatCameBefore();
    AtReply reply;
    AtEvents events;
    reply.final = Serial->Exchange(command.command, command.expected, events);
    for (AtEvent& event : events) {
        switch (event.kind) {
        case AtEvent::Kind::Information:
            reply.text += event.Text();
            reply.events.push_back(std::move(event));
            break;
        case AtEvent::Kind::Final:
            reply.text += event.Text();
            break;
        case AtEvent::Kind::Echo:
            // Echo was switched off: a device that echoes again restarted.
            if (EchoOff) RestartSeen(!Restart.pending);
            break;
        case AtEvent::Kind::Unsolicited:
            // Whatever is in flight, a result that came unasked goes to its
            // reader in this very turn (a ring is hung up before the next
            // command); a start-up line also tells why no reply came.
            if (event.result && event.result->boot) RestartSeen(event.result->smsReady);
            KeepUnsolicited(std::move(event));
            break;
        default:
            break;
        }
    }
    if (reply.final.kind != AtFinal::None)
        reply.status = reply.final.Succeeded() ? AtReply::Status::Ok : AtReply::Status::Error;
    else if (Serial->ErrorCode == SerialPort::kErrTimeout || Serial->ErrorCode == 0)
        reply.status = AtReply::Status::TimeOut;
    else
        reply.status = AtReply::Status::PortLost;
    // "AT&F" and "ATZ" bring the device's echo back; only "ATE0" after them
    // makes an echo a sign of a restart.
    if (reply.Ok() && (StartsWith(command.command, "AT&F") || StartsWith(command.command, "ATZ")))
        EchoOff = false;
    if (reply.Ok() && StartsWith(command.command, "ATE0")) EchoOff = true;
    // The memory the device reads, lists and deletes in, as far as we know.
    if (StartsWith(command.command, "AT+CPMS=\"")) {
        const std::string name = command.command.substr(9, 2);
        SelectedMemory = !reply.Ok()    ? SmsStore::Any
                         : name == "SM" ? SmsStore::SM
                         : name == "ME" ? SmsStore::ME
                                        : SmsStore::Any;
    }
    return reply;
}

AtReply TOxGSMThread::SettledExchange(const std::string& command) {
    if (Abandoned) return {};
    AtReply reply = Exchange(MakeCommand(command, CommandPriority::Command));
    if (reply.final.kind == AtFinal::None) return reply;
    while (Serial->WaitReadable(kSettleMs)) {
        AtEvents more;
        if (!Serial->ReadEvents(0, more)) break;
        for (AtEvent& event : more) {
            if (event.kind != AtEvent::Kind::Unsolicited) continue;
            if (event.result) {
                KeepUnsolicited(std::move(event));
                continue;
            }
            // What came after the final result is the reply's too: that
            // final result was the text, this one ends it.
            AtEvent line = std::move(event);
            line.kind = AtEvent::Kind::Information;
            if (line.final.kind != AtFinal::None) {
                AtEvent earlier;
                earlier.kind = AtEvent::Kind::Information;
                earlier.line = FinalResultText(reply.final);
                reply.events.push_back(std::move(earlier));
                reply.final = line.final;
                reply.status =
                    reply.final.Succeeded() ? AtReply::Status::Ok : AtReply::Status::Error;
                reply.text += line.Text();
                continue;
            }
            reply.text += line.Text();
            reply.events.push_back(std::move(line));
        }
    }
    Serial->ErrorCode = 0;
    return reply;
}

AtReply TOxGSMThread::SendSerialAT(const QueuedCommand& command) {
    if (Abandoned) return {};
    Serial->AtTimeout = command.timeLimitMs > 0 ? command.timeLimitMs : Settings.atTimeout;
    AtReply reply = Exchange(command);
    if (reply.Ok()) return reply;
    Report("SendSerialAT error [" + Settings.comPort + "] : " + AtFailureText(command.command) +
           (reply.final.kind != AtFinal::None ? " " + FinalResultText(reply.final) : ""));
    return reply;
}

AtReply TOxGSMThread::SendSerialAT(const std::string& command) {
    return SendSerialAT(MakeCommand(command, CommandPriority::Command));
}

void TOxGSMThread::FailConnection() {
    ErrorFlag = true;
    DisconnectModem();
}

bool TOxGSMThread::SelectMemory(SmsStore memory) {
    if (memory == SmsStore::Any || memory == SelectedMemory) return true;
    const std::string select =
        memory == SmsStore::SM ? "AT+CPMS=\"SM\"" : std::string("AT+CPMS=\"ME\"");
    const AtReply reply = SendSerialAT(select);
    Show(select + "\r\n" + LoggedText(reply, select));
    return reply.Ok();
}

AtReply TOxGSMThread::PlainExchange(const std::string& command) {
    if (Abandoned) return {};
    return Exchange(MakeCommand(command, CommandPriority::Command));
}

// The results a device sends and the worker's reader of each. A command's
// reply is read by the rows marked `asked`, in the table's order; a result
// that came unasked (which the reader of the line tells by one table,
// whatever command is in flight) by the row of its exact prefix.
struct ResultRoute {
    const char* prefix;
    void (TOxGSMThread::*read)(const AtEvents& events, const QueuedCommand* command);
    bool asked;
    bool unasked;
    // Shown after reading it (reply, unasked): a last line for the lines
    // shown so far, "" the lines alone, null nothing.
    const char* shownEnd[2];
};

std::span<const ResultRoute> TOxGSMThread::ResultTable() {
    using T = TOxGSMThread;
    static constexpr ResultRoute kResults[] = {
        // prefix, reader, asked, unasked, shown after it
        {"+CBC", &T::ReadBattery, true, false, {nullptr, nullptr}},
        {"+CSQ", &T::ReadSignal, true, false, {nullptr, nullptr}},
        {"+CDS:", &T::HandleStatusReport, false, true, {nullptr, nullptr}},
        {"+CPBR:", &T::HandlePhoneBookLines, true, false, {nullptr, nullptr}},
        {"+CMGR:", &T::HandleReadReply, true, false, {nullptr, nullptr}},
        {"+CMGL:", &T::HandleListing, true, false, {nullptr, nullptr}},
        {"+CMTI:", &T::HandleNewMessageNotice, false, true, {nullptr, nullptr}},
        {"+CMT:", &T::HandleDirectDelivery, false, true, {nullptr, nullptr}},
        {"RING", &T::HandleRing, false, true, {nullptr, nullptr}},
        {"+CRING:", &T::HandleRing, false, true, {nullptr, nullptr}},
        {"+CLIP:", &T::HandleCallerId, false, true, {"", "----------- BufComRx END ---"}},
        {"+CUSD:", &T::HandleUssdAnswer, false, true, {nullptr, nullptr}},
        {"+CIEV:",
         &T::HandleCallIndicators,
         false,
         true,
         {"----------- BufComRx END #1 ---", "----------- BufComRx END #2 ---"}},
        // Start-up lines: one reader for every row the AT reader marks `boot`.
        {"", &T::HandleStartUp, false, true, {nullptr, nullptr}},
    };
    return kResults;
}

namespace {

const ResultRoute* RouteOf(const UnsolicitedResult& result) {
    for (const auto& route : TOxGSMThread::ResultTable()) {
        if (!route.unasked) continue;
        if (result.boot ? *route.prefix == '\0' : std::string_view(route.prefix) == result.prefix)
            return &route;
    }
    return nullptr;
}

} // namespace

void TOxGSMThread::RouteResults(const AtEvents& events, const QueuedCommand* command) {
    if (command) {
        for (const auto& route : ResultTable()) {
            if (!route.asked) continue;
            const AtEvents own = EventsStartingWith(events, route.prefix);
            if (own.empty()) continue;
            (this->*route.read)(own, command);
            if (const char* end = route.shownEnd[0]) {
                if (*end) FTComRxLines.push_back(end);
                RaiseAfterComRx();
            }
        }
        return;
    }
    // Each reader gets all of its results of one read at once, in the order
    // their first one came: the call indicators of a read make one change.
    std::vector<std::pair<const ResultRoute*, AtEvents>> batches;
    Ringing.clipInRead = false;
    bool callEnded = false;
    for (const AtEvent& event : events) {
        if (event.kind != AtEvent::Kind::Unsolicited) continue;
        // Some devices say an SMS found the memory full with a bare
        // "+CMS ERROR: 322" between commands.
        if (event.final.kind == AtFinal::CmsError && event.final.code == kCmsMemoryFull)
            QueueMemoryListing();
        callEnded = callEnded || event.final.kind == AtFinal::NoCarrier;
        if (!event.result) continue;
        const ResultRoute* route = RouteOf(*event.result);
        if (!route) continue;
        Ringing.clipInRead = Ringing.clipInRead || route->read == &TOxGSMThread::HandleCallerId;
        auto batch = std::find_if(batches.begin(), batches.end(),
                                  [route](const auto& b) { return b.first == route; });
        if (batch == batches.end()) batch = batches.insert(batches.end(), {route, {}});
        batch->second.push_back(event);
    }
    for (const auto& [route, results] : batches) {
        (this->*route->read)(results, nullptr);
        if (const char* end = route->shownEnd[1]) {
            if (*end) FTComRxLines.push_back(end);
            RaiseAfterComRx();
        }
    }
    // A caller who hung up before the caller ID came still left a missed call.
    if (callEnded) CheckBareRing(true);
}

// Across a new connection a call still ringing rings again: only messages are
// kept, or the call would be reported twice.
void TOxGSMThread::ForgetKeptCalls() {
    std::erase_if(KeptUnsolicited,
                  [](const AtEvent& event) { return event.result && event.result->call; });
}

// --- The loop ---

void TOxGSMThread::run() {
    tlsPduMessages = &PduMessages;
    Serial = std::make_unique<SerialPort>();
    Serial->OnStatus = [this](SerialPort::StatusReason reason) {
        if (reason == SerialPort::StatusReason::SerialClose) LinkOpen = false;
        if (reason == SerialPort::StatusReason::CanRead) PortHasData = true;
        if (reason == SerialPort::StatusReason::Wait) PortHasData = false;
    };
    for (;;) {
        if (StopRequest || Abandoned) {
            if (LinkOpen && !ErrorFlag && !Abandoned) DisconnectModem();
            break;
        }
        try {
            Turn();
        } catch (const std::exception& e) {
            ReportThreadError(e.what());
            EndedByError = true;
            break;
        } catch (...) {
            ReportThreadError("unknown error");
            EndedByError = true;
            break;
        }
    }
    Serial->DiscardPending();
    Serial->ClosePort();
    Serial->OnStatus = nullptr;
    Serial.reset();
    tlsPduMessages = nullptr;
    // The component learns of the end from this hand-off, not from the
    // finished signal, so that all of the above comes before it frees us.
    PostHandOff(Owner, [owner = Owner, worker = this] { owner->WorkerTerminated(worker); });
}

void TOxGSMThread::ReportThreadError(const std::string& message) {
    Report("GSMThread ERROR : " + message + "\r\n\r\nStep: " + Step.load() +
           "\r\n\r\n(FTComRxLines)[ \r\n" + JoinLines(FTComRxLines) + "\r\n]");
    FailConnection();
}

// A request that the component made while this one was being served stays.
void TOxGSMThread::ClearRequest(int served) {
    int expected = served;
    ConnectRequest.compare_exchange_strong(expected, None);
}

void TOxGSMThread::Turn() {
    if (ConnectRequest == Connect && !LinkOpen) {
        Step = "connecting";
        CommandQueue.Clear();
        Failure = {};
        FailedSetupStep.clear();
        if (ConnectModem()) {
            StartSupervision();
            // The set-up lists the storage itself.
            NextStorageCheck = std::chrono::steady_clock::now() +
                               std::chrono::seconds(Settings.storedSmsCheckInterval);
            Synchronize([this] { Owner->DoConnected(); });
            Report("OK");
        } else {
            DisconnectModem();
            if (Failure.Problem == TConnectProblem::None)
                ConnectFailed(TConnectProblem::SetupStep, FailedSetupStep);
            Synchronize([this, failure = Failure] { Owner->DoConnectFailure(failure); });
        }
        ClearRequest(Connect);
    }
    if (ConnectRequest == Disconnect && LinkOpen && !ErrorFlag) {
        Step = "disconnecting";
        CommandQueue.Clear();
        DisconnectModem();
        ClearRequest(Disconnect);
    }
    SetUpAgainIfRestarted();
    CommandStep();
    ReportPduMessages();
    // What came unasked inside the reply is read before the next step: a
    // ring's hang-up goes before a part or the next command.
    if (!KeptUnsolicited.empty() && LinkOpen && !ErrorFlag) ReadUnsolicited();
    CheckBareRing();
    QueueStorageCheck();
    if (SendQueue.Empty()) LinkHeld = false;
    if (CommandQueue.Empty() && !SendQueue.Empty() && LinkOpen && !ErrorFlag && !SimLocked &&
        !SendsHeld())
        SendStep();
    ReadUnsolicited();
    ReportPduMessages();
}

bool TOxGSMThread::StorageCheckApplies() const {
    return Settings.storedSmsCheckInterval > 0 && LinkOpen && !ErrorFlag && !SimLocked &&
           Settings.deleteAfterRead && !Settings.disableIncomingSms;
}

// A device that announces nothing, or an announcement lost on the line, must
// not leave a message unread: the storage is listed now and then, when the
// device has nothing else to do.
void TOxGSMThread::QueueStorageCheck() {
    if (!StorageCheckApplies()) return;
    const int interval = Settings.storedSmsCheckInterval;
    const auto now = std::chrono::steady_clock::now();
    if (now < NextStorageCheck || !CommandQueue.Empty() || !SendQueue.Empty()) return;
    NextStorageCheck = now + std::chrono::seconds(interval);
    QueueListing("AT+CMGL=4", CommandPriority::Background, {SmsStore::SM, SmsStore::ME});
}

void TOxGSMThread::QueueListing(const std::string& listing, CommandPriority priority,
                                std::initializer_list<SmsStore> memories) {
    std::size_t left = memories.size();
    for (const SmsStore memory : memories) {
        CommandQueue.Append(MakeCommand(
            memory == SmsStore::SM ? "AT+CPMS=\"SM\"" : "AT+CPMS=\"ME\"", priority, true));
        QueuedCommand list = MakeCommand(listing, priority, true, memory);
        // The messages of both memories go on together, in the order they came.
        list.listingContinues = --left > 0;
        CommandQueue.Append(std::move(list));
    }
}

void TOxGSMThread::CommandStep() {
    if (CommandQueue.Empty() || !Serial->IsOpen() || ErrorFlag) return;
    const auto head = CommandQueue.StartHead();
    if (!head) return;
    Step = "command step";
    // A read or deletion by index means the memory it was listed from.
    if (!SelectMemory(head->memory)) {
        Report("SendSerialAT error [" + Settings.comPort + "] : " + head->command +
               " not sent: its memory could not be selected");
        CommandQueue.RemoveHead();
        if (!head->listingContinues) DeliverListed();
        return;
    }
    const AtReply reply = SendSerialAT(*head);
    const bool supervised = Supervise(*head, reply);
    // A command the connection cannot go on without ends it; its reply is
    // still shown as failed.
    // A device that restarted meanwhile is set up again instead.
    if (!reply.Ok() && !head->tolerant && !supervised && !ErrorFlag && !Restart.pending)
        FailConnection();
    try {
        HandleCommandReply(*head, reply);
    } catch (const std::exception& e) {
        ReportUnreadableText(e.what(), reply.text);
        // The command is done with; left at the head it would fail for ever.
        const auto still = CommandQueue.Head();
        if (still && still->command == head->command) CommandQueue.RemoveHead();
    }
    if (!head->listingContinues) DeliverListed();
}

// One piece of device text that cannot be read (an unterminated quote, a
// field that is no number) must not end the worker: it is reported with the
// text, and the next one is read as usual.
void TOxGSMThread::ReportUnreadableText(const std::string& message, const std::string& text) {
    constexpr std::size_t kShown = 300;
    Report("Thread (device text) ERROR: " + message + " [TEXT: " + text.substr(0, kShown) +
           (text.size() > kShown ? "..." : "") + "]");
}

void TOxGSMThread::HandleCommandReply(const QueuedCommand& command, const AtReply& reply) {
    const std::string shown = LoggedText(reply, command.command);
    if (ErrorFlag) {
        FTComRxLines.push_back("******* AT Command [error] ********");
        FTComRxLines.push_back(command.command);
        FTComRxLines.push_back(">< B\xB3\xB9"
                               "d wykonania polecenia ><");
        FTComRxLines.push_back(">: (bufRx) -> " + shown + " :<");
        CommandQueue.RemoveHead();
        RaiseAfterComRx();
        return;
    }
    FTComRxLines.clear();
    FTComRxLines.push_back("******* AT Command ********");
    FTComRxLines.push_back(command.command);
    FTComRxLines.push_back("> " + shown);

    if (Contains(command.command, "AT+CPBS=\"ME\""))
        Synchronize([this] { Owner->DoPhoneBookLines({"PHONE"}, false); });
    if (Contains(command.command, "AT+CPBS=\"SM\""))
        Synchronize([this] { Owner->DoPhoneBookLines({"SIM"}, false); });
    NoteSimReply(command, reply);
    if (!command.deletes.empty() && reply.Ok())
        Synchronize([this, pdu = command.deletes] { Owner->DoStoredSmsDeleted(pdu); });
    // A failed command's lines are the device's refusal: nothing in them to read.
    if (reply.Ok()) RouteResults(reply.events, &command);
    CommandQueue.RemoveHead();
    RaiseAfterComRx();
}

void TOxGSMThread::HandlePhoneBookLines(const AtEvents& events, const QueuedCommand*) {
    StringList entries;
    for (const AtEvent& event : events) {
        const std::string line = Trim(event.line);
        const std::size_t blank = line.find(' ');
        const std::u16string fields =
            Cp1250ToUtf16(blank == std::string::npos ? std::string() : line.substr(blank + 1));
        try {
            const std::string entry =
                Utf16ToCp1250(ReplyField(fields, 0)) + ";" + Utf16ToCp1250(ReplyField(fields, 1)) +
                ";" + Utf16ToCp1250(Ucs2HexDecode(Utf16ToCp1250(ReplyField(fields, 3))));
            entries.push_back(entry);
        } catch (const AbortError&) {
            // An entry with an unterminated quote is skipped.
        }
    }
    Synchronize([this, &entries] { Owner->DoPhoneBookLines(entries, true); });
}

void TOxGSMThread::ReadBattery(const AtEvents& events, const QueuedCommand*) {
    for (const AtEvent& event : events) {
        const std::string values = BatteryReply(Trim(event.line));
        const std::size_t comma = values.find(',');
        SignalPowerReading reading;
        reading.acPower = values.substr(0, comma) == "1";
        reading.battery = comma == std::string::npos ? 0 : ToIntDef(values.substr(comma + 1), 0);
        reading.kind = "BAT";
        reading.signal = -1;
        if (Settings.canCheckPower && Owner->HandlesSignalPower())
            Synchronize([this, reading] { Owner->DoCheckSignalPower(reading); });
    }
}

void TOxGSMThread::ReadSignal(const AtEvents& events, const QueuedCommand*) {
    for (const AtEvent& event : events) {
        const std::string& line = event.line;
        const std::size_t colon = line.find(':', line.find("+CSQ"));
        const std::string value =
            colon == std::string::npos ? std::string() : line.substr(colon + 1, 3);
        int signal = 0;
        try {
            signal = SignalPercent("+CSQ " + value);
        } catch (const std::exception&) {
            signal = 0;
        }
        const SignalPowerReading reading{signal, false, -1, "ANT"};
        if (Settings.canCheckSignal && Owner->HandlesSignalPower())
            Synchronize([this, reading] { Owner->DoCheckSignalPower(reading); });
    }
}

// A "+CDS:" header with its PDU line, as the reader gives it.
void TOxGSMThread::HandleStatusReport(const AtEvents& events, const QueuedCommand*) {
    for (const AtEvent& event : events)
        if (!event.pdu.empty()) DeliverCdsReport(event.pdu);
}

int TOxGSMThread::IdleWaitMs() const {
    if (Wake.Descriptor() < 0) return 100;
    auto wait = std::chrono::milliseconds(kIdleWaitMs);
    const auto now = std::chrono::steady_clock::now();
    const auto until = [&](std::chrono::steady_clock::time_point at) {
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(at - now) +
                                  std::chrono::milliseconds(1));
    };
    if (StorageCheckApplies()) until(NextStorageCheck);
    if (Ringing.pending) until(Ringing.deadline);
    if (Restart.pending) until(Restart.due);
    return static_cast<int>(std::clamp<long long>(wait.count(), 1, kIdleWaitMs));
}

void TOxGSMThread::ReadUnsolicited() {
    AtEvents events;
    if (!KeptUnsolicited.empty()) {
        Step = "reading kept unsolicited results";
        events.swap(KeptUnsolicited);
    } else {
        Step = "receive step";
        if (ErrorFlag || !LinkOpen) {
            Pause(kIdleWaitMs);
        } else if (PortHasData) {
            const auto pduDeadline = std::chrono::steady_clock::now() + kPduLineWait;
            // Idle, the wait for the device's first byte is the loop's pace;
            // with work queued (a listing after a notice, the next part) the
            // device is only looked at, and the work goes on at once.
            Wake.Clear(); // what is queued from here on ends the wait
            const bool idle = CommandQueue.Empty() && (SendQueue.Empty() || SendsHeld());
            std::size_t size = 0;
            if (Serial->WaitReadable(idle ? IdleWaitMs() : 0, Wake.Descriptor())) {
                AtReader& reader = Serial->Reader();
                for (;;) {
                    const std::size_t first = events.size();
                    if (!Serial->ReadEvents(5000, events)) break;
                    for (std::size_t i = first; i < events.size(); ++i)
                        size += events[i].line.size() + events[i].pdu.size();
                    if (size > kMaxUnsolicitedText) {
                        Serial->ErrorCode = 9996;
                        break;
                    }
                    // Whole results are acted on now; what comes after them
                    // is read by the next turn.
                    if (reader.Complete()) break;
                    // The rest of a line, or a header's PDU line, is on its
                    // way: wait for it, but never for long.
                    if (Serial->WaitReadable(kRestOfLineWaitMs)) continue;
                    if (Serial->ErrorCode != 0) break;
                    if (!reader.AwaitsPdu() || std::chrono::steady_clock::now() >= pduDeadline) {
                        reader.Flush(events);
                        break;
                    }
                }
            }
            if (Serial->ErrorCode != 0) {
                const std::string error = Serial->ErrorText();
                FailConnection();
                Report("SerialReceivePacket error: " + error);
                events.clear();
            }
        }
        // A line end whose line was handled already is nothing new.
        std::erase_if(events, [](const AtEvent& e) { return Trim(e.line).empty(); });
        if (events.empty()) return;
    }
    try {
        HandleUnsolicited(events);
    } catch (const std::exception& e) {
        std::string text;
        for (const AtEvent& event : events)
            text += event.Text();
        ReportUnreadableText(e.what(), text);
    }
}

void TOxGSMThread::HandleUnsolicited(const AtEvents& events) {
    Step = "handling unsolicited results";
    FTComRxLines = LinesOf(events);
    RaiseAfterComRx();
    FTComRxLines = LinesOf(events);
    RouteResults(events, nullptr);
}

} // namespace celloblip
