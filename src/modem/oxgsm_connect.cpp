// Connection set-up, probing and shut-down, run by the worker.
#include "oxgsm_thread.h"

#include "cp1250.h"
#include "port_finder.h"
#include "setup_parsers.h"
#include "text_lines.h"

#include <exception>

namespace celloblip {

namespace {

// Tells ProbeCapabilities how to turn an accepted probe into a table entry: Cnmi, Cmms and Clip
// parse the answer, Fixed takes the row's own command, and Cmgf only marks the entry usable. A
// refused Cmgf row is the one that makes the whole probe return false.
enum class ProbeKind { Cnmi, Cmms, Clip, Fixed, Cmgf };

// The entry is a pointer to member, so one constant table can fill whichever TCapabilityTable the
// caller passes in. A Fixed row must carry a command, since it is copied into the entry; the other
// kinds leave it null.
struct ProbeRow {
    TCapability TCapabilityTable::*entry;
    const char* probe;
    ProbeKind kind;
    const char* command; // for ProbeKind::Fixed
};

// In the order the device is asked.
constexpr ProbeRow kProbes[] = {
    {&TCapabilityTable::CapCNMI, "AT+CNMI=?", ProbeKind::Cnmi, nullptr},
    {&TCapabilityTable::CapCMMS, "AT+CMMS=?", ProbeKind::Cmms, nullptr},
    {&TCapabilityTable::CapCLIP, "AT+CLIP=?", ProbeKind::Clip, nullptr},
    {&TCapabilityTable::CapCIND, "AT+CIND?", ProbeKind::Fixed, "AT+CIND?"},
    {&TCapabilityTable::CapCMER, "AT+CMER=?", ProbeKind::Fixed, "AT+CMER=2,0,0,2"},
    {&TCapabilityTable::CapCBC, "AT+CBC=?", ProbeKind::Fixed, "AT+CBC"},
    {&TCapabilityTable::CapCSQ, "AT+CSQ=?", ProbeKind::Fixed, "AT+CSQ"},
    {&TCapabilityTable::CapCMGF, "AT+CMGF=?", ProbeKind::Cmgf, nullptr},
};

// Commands a device without probing is polled with.
TCapabilityTable PlainCapabilities() {
    TCapabilityTable caps;
    // Each entry first gets the harmless "AT", so none is left without a command to send. CapCMER
    // and CapCMGF keep it, as nothing below replaces theirs.
    for (TCapability* c : {&caps.CapCNMI, &caps.CapCLIP, &caps.CapCBC, &caps.CapCSQ, &caps.CapCMMS,
                           &caps.CapCIND, &caps.CapCMER, &caps.CapCMGF})
        c->Command = "AT";
    caps.CapCNMI.Command = "AT+CNMI";
    caps.CapCMMS.Command = "AT+CMMS";
    caps.CapCLIP.Command = "AT+CLIP";
    caps.CapCSQ.Command = "AT+CSQ";
    caps.CapCBC.Command = "AT+CBC";
    caps.CapCIND.Command = "AT+CIND?";
    return caps;
}

// The starting table for a probed connection. A refused probe does not touch its entry, so "AT"
// remains the command there.
TCapabilityTable ProbedCapabilitiesReset() {
    TCapabilityTable caps;
    for (TCapability* c : {&caps.CapCNMI, &caps.CapCLIP, &caps.CapCBC, &caps.CapCSQ, &caps.CapCMMS,
                           &caps.CapCIND, &caps.CapCMER, &caps.CapCMGF})
        c->Command = "AT";
    return caps;
}

std::string Limit(const std::string& text, std::size_t length) {
    return text.substr(0, length);
}

// "AT+CLIP=?" -> "AT+CLIP", "AT+CIND?" -> "AT+CIND".
std::string ProbeName(const std::string& probe) {
    // "=?" has to be looked for first: "AT+CLIP=?" also contains a plain '?', and cutting at that
    // one would leave "AT+CLIP=".
    std::string name = probe;
    if (const auto pos = name.find("=?"); pos != std::string::npos) return name.erase(pos);
    if (const auto pos = name.find('?'); pos != std::string::npos) return name.erase(pos);
    return name;
}

} // namespace

// A device left at the "> " prompt of a send (the program ended between
// "AT+CMGS" and the text) takes every command for the message's text: ESC
// cancels that send without sending it, and a device in command mode
// ignores the byte. What a device says to it is read for nothing.
void TOxGSMThread::CancelPendingSend() {
    // If the byte cannot be written there is no answer to clear, and the exchanges that follow in
    // ConnectModem find the port error.
    if (!Serial->SendText("\x1B")) return;
    // Ends at the first wait that brings nothing, and after five rounds at the latest, so a device
    // that keeps talking cannot hold up the connection.
    for (int round = 0; round < 5 && Serial->WaitReadable(50); ++round)
        Serial->DiscardPending();
    Serial->DiscardPending();
}

// Runs the stages in a fixed order: open the port, set the line, get an answer to "AT", reset,
// probe, set up, and only then read identity and figures and queue the first work. True is
// returned only at the very end. Failures the code recognises itself go into Failure through
// ConnectFailed or into FailedSetupStep.
bool TOxGSMThread::ConnectModem() {
    Settings = SettingsOf(*Owner);
    // Starts from the owner's present figures. ReadMemoryFigures overwrites them only after an
    // answer it could parse, so a refused question leaves the earlier values to be handed back by
    // DoPhoneRead.
    PhoneRead = Owner->Phone();
    SimCapacity = Owner->SMSSIMCapacity();
    PhoneCapacity = Owner->SMSPhoneCapacity();
    const bool autoInit = Settings.autoModemInit;
    TCapabilityTable caps = autoInit ? ProbedCapabilitiesReset() : PlainCapabilities();
    Caps = caps;
    Synchronize([this, caps] { Owner->DoConnecting(caps); });
    // Must be false until the set-up has succeeded: DisconnectModem sends the reset command, and
    // KeepPendingUnsolicited reads the port, only on an open link.
    LinkOpen = false;
    SelectedMemory = SmsStore::Any;
    EchoOff = false;
    Listed.clear();

    Serial->DiscardPending();
    if (!Serial->OpenPort(PortName.get())) {
        using Open = SerialPort::OpenFailure;
        switch (Serial->LastOpenFailure()) {
        case Open::NoSuchPort:
            ConnectFailed(TConnectProblem::NoSuchPort);
            break;
        case Open::NoPermission:
            ConnectFailed(TConnectProblem::NoPermission);
            break;
        case Open::HeldByOther:
            ConnectFailed(TConnectProblem::PortBusy);
            break;
        default:
            ConnectFailed(TConnectProblem::PortError, {}, Serial->ErrorText());
            break;
        }
        // The error text is fetched before DisconnectModem closes the port.
        Report("SerialConnect error [" + Settings.comPort + "] : " + Serial->ErrorText());
        Serial->DiscardPending();
        DisconnectModem();
        // DisconnectModem tells the owner only if the port was open, so after a failed opening the
        // owner is told here.
        Synchronize([this] { Owner->DoDisconnected(); });
        return false;
    }

    // Text that is not a number becomes -1. A positive BaudText wins over the rate from the
    // settings.
    const int baudText = ToIntDef(Trim(BaudText.get()), -1);
    const int baudProperty = ToIntDef(Trim(Settings.baudRate), -1);
    const int baud = baudText > 0 ? baudText : baudProperty;
    // Falls back when no positive rate was given, the port refuses it, or the settings hold no
    // usable rate. With an empty BaudText and "115200" in the settings, 115200 is tried first and
    // 9600 follows if it is refused; with neither a number, the line goes straight to 9600.
    if (baud <= 0 || !Serial->SetLineParams(baud) || baudProperty <= 0)
        Serial->SetLineParams(baudText > 0 ? baudText : 9600);

    try {
        Show("Initializing Modem GSM\r\n");
        // A short limit while it is still unknown whether anything answers on this port; it is
        // raised to 30000 once something has.
        Serial->DeadlockTimeout = 1000;
        CancelPendingSend();
        PlainExchange("AT");
        Show(PlainExchange("AT").text);
        // Only the port's error code counts here, not the wording of the answer. A device that
        // answers with a refusal gets as far as "AT&F", where the reply itself is judged.
        if (Serial->ErrorCode != 0) {
            // Kept in a local because the report is written after DisconnectModem has closed the
            // port.
            const std::string error = Serial->ErrorText();
            ErrorFlag = true;
            ConnectFailed(TConnectProblem::NoAnswer, "AT");
            DisconnectModem();
            Report("Modem CONNECT ERROR [" + Settings.comPort + "] (deadlockTimeout) : " + error);
            return false;
        }
        Serial->DeadlockTimeout = 30000;
        Serial->CallSilenceMs = Settings.atTimeout;
        AtReply reply = SendSerialAT("AT&F");
        Show(LoggedText(reply, "AT&F"));
        // Up to three resets in all, counting the one above. The first refusal ends the loop and
        // stays in reply for the check below: OK followed by ERROR means two sends and a failed
        // connection.
        for (int send = 1; send < 3 && reply.Ok(); ++send) {
            reply = SendSerialAT("AT&F");
            Show(LoggedText(reply, "AT&F"));
        }
        if (!reply.Ok()) {
            FailConnection();
            ConnectFailed(TConnectProblem::SetupStep, "AT&F");
            return false;
        }
        // Without autoInit nothing is probed and caps stays the plain table.
        if (autoInit && !ProbeCapabilities(caps)) {
            ConnectFailed(TConnectProblem::NoPduMode, "AT+CMGF=?");
            return false;
        }
    } catch (const std::exception&) {
        // An error while probing leaves the set-up to the checks below.
    }
    // ProbeCapabilities fills caps row by row, so after an exception this holds the rows answered
    // until then and the starting values for the rest.
    Caps = caps;

    try {
        // Comes before the set-up commands because they leave out "AT+CMGF=0" and the message
        // indications when SimLocked is set.
        CheckSim();
        if (!SendSetupCommands(caps)) return false;
        if (autoInit && caps.CapCIND.Usable) ReadIndicatorNames();
    } catch (const std::exception&) {
        // Unlike an error while probing, an exception here ends the attempt. LinkOpen is still
        // false, so a later DisconnectModem sends no reset command.
        return false;
    }
    // Copied a second time: SendSetupCommands may have switched entries off, picked another
    // "+CNMI" value or filled entries from the init strings. HandleRing reads CapCLIP from this
    // member.
    Caps = caps;

    LinkOpen = true;
    SetUpAt = std::chrono::steady_clock::now();
    Restart.pending = false;
    // A ring left waiting by the previous connection must not be reported as a call on this one.
    Ringing = {};
    Synchronize([this, caps] { Owner->DoLinkUp(caps); });
    ReadIdentity();
    // A locked SIM answers nothing about its memories and books.
    if (!SimLocked) ReadMemoryFigures();
    // The captures are copies, so what the owner is given does not depend on PhoneRead, which
    // ReadPhoneBookFigures goes on filling. The same call is repeated after the phone books, which
    // take several more exchanges.
    Synchronize([this, phone = PhoneRead, sim = SimCapacity, own = PhoneCapacity] {
        Owner->DoPhoneRead(phone, sim, own);
    });
    Synchronize([this, model = IdentityText.model, imei = IdentityText.imei,
                 bios = IdentityText.bios] { Owner->DoGetModelGSM(model, imei, bios); });
    if (!SimLocked) {
        ReadPhoneBookFigures();
        Synchronize([this, phone = PhoneRead, sim = SimCapacity, own = PhoneCapacity] {
            Owner->DoPhoneRead(phone, sim, own);
        });
    }
    Synchronize(
        [this, queued = static_cast<int>(SendQueue.Count())] { Owner->DoSendProgress(queued); });
    if (!SimLocked) QueueFirstWork(caps);
    return true;
}

// Returns false when the device has no PDU mode.
bool TOxGSMThread::ProbeCapabilities(TCapabilityTable& caps) {
    // Turned false by a refused "AT+CMGF=?" alone; a refusal of another probe only leaves that
    // feature unusable.
    bool pduMode = true;
    for (const auto& row : kProbes) {
        const AtReply reply = SendSerialAT(row.probe);
        // A reference into the caller's table, so the assignments below change caps itself.
        TCapability& cap = caps.*row.entry;
        std::string text;
        if (!reply.Ok()) {
            text = row.kind == ProbeKind::Cmgf ? "myERR * AT+CMGF -----> NOT AVAILABLE!"
                                               : ProbeName(row.probe) + " -----> NOT AVAILABLE!";
            if (row.kind == ProbeKind::Cmgf) pduMode = false;
        } else {
            text = reply.text;
            switch (row.kind) {
            case ProbeKind::Cnmi:
                cap = ParseCNMITest(reply.text, Settings.disableAutoRxSms);
                // The raw answer is kept for BargainIndications, which works out from it the
                // further values to try if the first is refused.
                IndicationChoices = reply.text;
                break;
            case ProbeKind::Cmms:
                cap = ParseCMMSTest(reply.text);
                break;
            case ProbeKind::Clip:
                cap = ParseCLIPTest(reply.text);
                break;
            case ProbeKind::Fixed:
                cap.Usable = true;
                cap.Command = row.command;
                break;
            case ProbeKind::Cmgf:
                // The command stays "AT": SendSetupCommands sends "AT+CMGF=0" literally and does
                // not read it from the table.
                cap.Usable = true;
                break;
            }
        }
        Show(text);
    }
    return pduMode;
}

// With autoModemInit the commands follow from the probed table, and the resets "AT&F" and "ATZ" go
// first because they would undo the modes set after them. Otherwise the operator's init strings
// are sent as they stand. Both ways end with a plain "AT" that must be answered with OK. Entries
// of caps are changed on the way, and the caller copies them back to Caps.
bool TOxGSMThread::SendSetupCommands(TCapabilityTable& caps) {
    // Cleared so that the closing check sees only errors raised during this set-up.
    ErrorFlag = false;
    // Captures caps by reference, so it queues what the table says at the moment of the call. That
    // matters in the init string branch, where the loop has only just filled the entries.
    auto queuePolls = [&] {
        if (caps.CapCBC.Usable)
            CommandQueue.Append(MakeCommand(caps.CapCBC.Command, CommandPriority::Background));
        if (caps.CapCSQ.Usable)
            CommandQueue.Append(MakeCommand(caps.CapCSQ.Command, CommandPriority::Background));
    };
    // Reports a refusal and returns it, leaving the caller to decide whether it matters: the
    // results of the four opening commands are dropped, while a refused "AT+CMGF=0" ends the
    // set-up.
    auto send = [this](const std::string& command) {
        // What the device announced meanwhile is kept, even in a refusal.
        const AtReply reply = SendSerialAT(command);
        Show(command + (reply.Ok() ? reply.text : AtFailureText(command)) + "\r\n");
        if (!reply.Ok()) Report("PROPERTY ERROR ---> " + command);
        return reply.Ok();
    };
    if (Settings.autoModemInit) {
        queuePolls();
        // A device that refuses one of these keeps its own defaults and
        // still works.
        for (const char* command : {"AT", "AT&F", "ATZ", "ATE0"})
            send(command);
        // Without PDU mode no SMS can be read or sent here.
        if (!SimLocked && !send("AT+CMGF=0")) {
            FailedSetupStep = "AT+CMGF=0";
            ConnectFailed(TConnectProblem::NoPduMode, FailedSetupStep);
            // Skipped when the command itself has already raised ErrorFlag.
            if (!ErrorFlag) FailConnection();
            return false;
        }
        if (!Settings.disableIncomingSms && caps.CapCNMI.Usable && !SimLocked)
            BargainIndications(caps);
        // A refusal makes the entry unusable, and HandleRing then reports a bare ring at once
        // instead of waiting for a number that will not come.
        if (caps.CapCLIP.Usable && !send(caps.CapCLIP.Command))
            FeatureAbsent(caps.CapCLIP, caps.CapCLIP.Command, "numeru dzwoniącego",
                          "połączenia są rozłączane i zgłaszane bez numeru");
        if (caps.CapCMER.Usable && Settings.enableCiev && !send(caps.CapCMER.Command))
            FeatureAbsent(caps.CapCMER, caps.CapCMER.Command, "wskaźników stanu",
                          "stan połączeń i zapełnienie pamięci SMS nie są zgłaszane");
    } else {
        // A refused line does not stop the loop; the remaining lines are still sent.
        for (const auto& line : Settings.initStrings) {
            const AtReply reply = PlainExchange(line);
            Show(line + reply.text + "\r\n");
            if (!reply.Ok()) {
                Report("PROPERTY ERROR ---> " + line);
                // Keeps the first refused line only, as later refusals may just follow from it.
                if (FailedSetupStep.empty()) FailedSetupStep = line;
            }
            // Nothing was probed in this branch, so the operator's own lines show which features
            // to use. A line with "AT+CSQ", for example, makes the signal entry usable, and
            // queuePolls below then queues that command.
            if (Contains(line, "AT+CMMS")) caps.CapCMMS = {true, "AT+CMMS=1", "1"};
            if (Contains(line, "AT+CSQ")) caps.CapCSQ = {true, "AT+CSQ", ""};
            // Caller ID switched on by the operator's own set-up: a ring
            // waits for it as with the probed one.
            if (Contains(line, "AT+CLIP=1")) caps.CapCLIP = {true, "AT+CLIP=1", "1"};
            if (Contains(line, "AT+CBC")) caps.CapCBC = {true, "AT+CBC", ""};
        }
        queuePolls();
    }
    // With ErrorFlag set the test stops there, and no further exchange is tried.
    if (!ErrorFlag && PlainExchange("AT").Ok()) return true;
    if (FailedSetupStep.empty()) FailedSetupStep = "AT";
    return false;
}

// As ModemManager does: a device that advertises a value it then refuses
// (ds=1 on Qualcomm-based sticks, "+CMS ERROR: 303") gets the next one.
bool TOxGSMThread::BargainIndications(TCapabilityTable& caps) {
    // The list is built from the answer kept by the probe. If it gives none, the entry already
    // parsed is the only choice, so the list is never empty and choices.front() below is valid.
    std::vector<TCapability> choices = CnmiChoices(IndicationChoices, Settings.disableAutoRxSms);
    if (choices.empty()) choices.push_back(caps.CapCNMI);
    for (const TCapability& choice : choices) {
        const AtReply reply = SendSerialAT(choice.Command);
        Show(choice.Command + LoggedText(reply, choice.Command) + "\r\n");
        if (reply.Ok()) {
            // The accepted value replaces the probed one, so the table names the command the
            // device really took.
            caps.CapCNMI = choice;
            return true;
        }
        // A lost port or a raised error is not a refusal: the other values are not tried and the
        // feature is not declared absent.
        if (ErrorFlag || reply.status == AtReply::Status::PortLost) return false;
    }
    Report("PROPERTY ERROR ---> " + choices.front().Command);
    FeatureAbsent(caps.CapCNMI, choices.front().Command, "powiadomień o nowych SMS",
                  "nowe SMS są odczytywane przy sprawdzaniu pamięci modemu");
    return false;
}

// What: the feature in words; effect: what follows for the gateway (UTF-8).
void TOxGSMThread::FeatureAbsent(TCapability& cap, const std::string& command, const char* what,
                                 const char* effect) {
    // Changes the table passed in, which is ConnectModem's local copy; the member Caps follows
    // when the set-up is done.
    cap.Usable = false;
    Synchronize(
        [this, line = Utf8ToCp1250(std::string("modem nie obsługuje ") + what + " (odmówił " +
                                   command + "): " + effect)] { Owner->DoFeatureAbsent(line); });
}

void TOxGSMThread::ConnectFailed(TConnectProblem problem, const std::string& step,
                                 const std::string& detail) {
    // Replaces the whole record, so after several calls the last one stands, with no step or
    // detail left from an earlier problem.
    Failure = {problem, PortName.get(), step, detail};
}

// A refused question gives an empty string, so callers can join the result into longer texts
// without a check. Only the first line of the answer is used.
std::string TOxGSMThread::IdentityValue(const std::string& command) {
    const AtReply reply = SettledExchange(command);
    Show(LoggedText(reply, command));
    return reply.Ok() ? IdentityField(reply.FirstLine(), command) : std::string();
}

// Each question takes its own reply: a device whose answer has a line more
// than others' (an "ATI2" that itself says "OK") shifts nothing.
void TOxGSMThread::ReadIdentity() {
    TPhone& phone = PhoneRead;
    IdentityValue("ATI");
    const std::string maker = IdentityValue("AT+CGMI");
    phone.Manufacturer = Limit(maker, 50);
    const std::string model = IdentityValue("ATI3");
    // Built from the full texts, while the fields of PhoneRead are cut to 50 bytes. The slash is
    // there even if a part is missing: maker "AB" and no model give "AB/".
    IdentityText.model = maker + "/" + model;
    phone.Model = Limit(model, 50);
    static const std::pair<const char*, const char*> kAddOn[] = {{"ATI0", "ATI0 -> "},
                                                                 {"ATI1", "ATI1 -> "},
                                                                 {"ATI2", "ATI2 -> "},
                                                                 {"ATI4", "ATI4 -> "},
                                                                 {"AT+CGMM", "CGMM -> "}};
    // A refused command still adds its line, with the label and nothing after it.
    for (const auto& [command, label] : kAddOn)
        phone.AddOnInfo += label + IdentityValue(command) + "\r\n";
    // Read as the port finder reads it: the device is followed by it.
    const AtReply cgsn = SettledExchange("AT+CGSN");
    Show(LoggedText(cgsn, "AT+CGSN"));
    const std::string imei = cgsn.Ok() ? ImeiOf(cgsn.text) : std::string();
    IdentityText.imei = imei;
    phone.IMEI = Limit(imei, 50);
    const AtReply cgmr = SettledExchange("AT+CGMR");
    std::string revision;
    // A revision may span several lines: the non-empty ones are joined with a line break between
    // them, so "A", an empty line and "B" become "A" and "B" on two lines.
    if (cgmr.Ok())
        for (const AtEvent& event : cgmr.events)
            if (const std::string line = IdentityField(event.line, "AT+CGMR"); !line.empty())
                revision += (revision.empty() ? "" : "\r\n") + line;
    IdentityText.bios = revision;
    phone.Revision = Limit(revision, 100);
    Show(IdentityText.bios);
}

// Selecting a message store with "+CPMS" also returns how full it is, so one command per store is
// enough. The selection stays on "ME" if the device accepted it.
void TOxGSMThread::ReadMemoryFigures() {
    TPhone& phone = PhoneRead;
    UsedTotal figures{};
    const AtReply sim = SettledExchange("AT+CPMS=\"SM\"");
    // Used, total and capacity change together or not at all; a refused or unreadable answer keeps
    // what was there.
    if (sim.Ok() && ParseCPMS(sim.text, -88, figures)) {
        phone.SIMSmsUsed = figures.used;
        phone.SIMSmsTotal = figures.total;
        SimCapacity = figures.total;
    }
    if (!sim.text.empty()) Show(sim.text);
    const AtReply me = SettledExchange("AT+CPMS=\"ME\"");
    if (me.Ok() && ParseCPMS(me.text, -77, figures)) {
        phone.PhoneSmsUsed = figures.used;
        phone.PhoneSmsTotal = figures.total;
        PhoneCapacity = figures.total;
    }
    if (!me.text.empty()) Show(me.text);
}

void TOxGSMThread::ReadPhoneBookFigures() {
    TPhone& phone = PhoneRead;
    // The pointers to members let one loop serve both books, each row naming the fields of TPhone
    // it fills.
    struct Book {
        const char* select;
        int fallback;
        int32_t TPhone::*total;
        int32_t TPhone::*used;
        int32_t TPhone::*numberLength;
        int32_t TPhone::*textLength;
    };
    static const Book kBooks[] = {
        {"AT+CPBS=\"SM\"", -55, &TPhone::SIMBookTotal, &TPhone::SIMBookUsed,
         &TPhone::SIMNumberLength, &TPhone::SIMTextLength},
        {"AT+CPBS=\"ME\"", -44, &TPhone::PhoneBookTotal, &TPhone::PhoneBookUsed,
         &TPhone::PhoneNumberLength, &TPhone::PhoneTextLength},
    };
    for (const auto& book : kBooks) {
        // The selection has to come first: "AT+CPBR=?" and "AT+CPBS?" both speak of the phone book
        // selected at that moment.
        const AtReply select = SendSerialAT(book.select);
        Show(LoggedText(select, book.select));
        const AtReply test = SendSerialAT("AT+CPBR=?");
        // A refused test is passed on as empty text together with the row's fallback. Unlike the
        // message figures, these fields are written in every case.
        const BookFormat format =
            ParseCPBRTest(test.Ok() ? test.text : std::string(), book.fallback);
        phone.*book.total = format.size;
        phone.*book.numberLength = format.numberLength;
        phone.*book.textLength = format.textLength;
        const AtReply used = SendSerialAT("AT+CPBS?");
        const std::string status = LoggedText(used, "AT+CPBS?");
        phone.*book.used = ParseCPBSUsed(used.Ok() ? status : std::string());
        Show(status);
    }
}

void TOxGSMThread::QueueFirstWork(const TCapabilityTable& caps) {
    // This also skips the early signal and power questions below, leaving them to the background
    // polls.
    if (!Settings.getUnread) return;
    // Messages left stored are unreported: when reported ones are deleted, list
    // them all, so that a listing cut short earlier loses nothing.
    const std::string listing = Settings.deleteAfterRead ? "AT+CMGL=4" : "AT+CMGL=0";
    // Before the polls the set-up queued.
    if (Settings.checkPowerSignal && Settings.canCheckSignal && caps.CapCSQ.Usable)
        CommandQueue.Append(MakeCommand(caps.CapCSQ.Command, CommandPriority::Command));
    if (Settings.checkPowerSignal && Settings.canCheckPower && caps.CapCBC.Usable)
        CommandQueue.Append(MakeCommand(caps.CapCBC.Command, CommandPriority::Command));
    // In PDU mode 4 lists all messages and 0 only the received unread ones. Both the SIM and the
    // device's own store are asked for.
    QueueListing(listing, CommandPriority::Command, {SmsStore::SM, SmsStore::ME});
}

void TOxGSMThread::DisconnectModem() {
    // Has to run before the reset exchange and the closing of the port, while the announced lines
    // can still be read.
    KeepPendingUnsolicited();
    if (LinkOpen && Serial->IsOpen()) {
        std::string text = "MODEM OFF (without software RESET)\r\n";
        if (Settings.resetOnClose) {
            // After an error no reset is sent, as the device may no longer answer; the step that
            // failed is shown instead.
            if (!ErrorFlag) {
                const std::string reset = Settings.resetCommand;
                text = "Modem OFF with soft RESET: [" + reset + "] " + PlainExchange(reset).text +
                       "\r\n";
            } else {
                text = std::string("Modem OFF with ERROR in the step: ") + Step.load() + "\r\n";
                Report("Modem RESET with ERROR");
            }
        }
        Show(text);
    }
    // Read before ClosePort, since the owner is told only of a port that was really open. A second
    // call in a row therefore notifies nobody.
    const bool wasOpen = Serial->IsOpen();
    Serial->ClosePort();
    LinkOpen = false;
    // The component marks itself disconnected as it learns of it.
    if (wasOpen) Synchronize([this] { Owner->DoDisconnected(); });
}

// A message the device announced and nobody has read yet would go with the
// port: its lines wait for the receive step of the next connection.
void TOxGSMThread::KeepPendingUnsolicited() {
    if (LinkOpen && !Abandoned && Serial->IsOpen()) {
        // Reading may set a new error code. The earlier one is put back at the end, so this last
        // look at the port does not change what later code sees.
        const int error = Serial->ErrorCode;
        AtEvents events;
        // Takes only what has already arrived, without waiting for more.
        if (Serial->WaitReadable(0) && Serial->ReadEvents(0, events)) {
            Serial->Reader().Flush(events);
            for (AtEvent& event : events)
                if (event.kind == AtEvent::Kind::Unsolicited && event.result)
                    KeepUnsolicited(std::move(event));
        }
        Serial->ErrorCode = error;
    }
    // Stands outside the condition, so kept calls are dropped even when nothing could be read: a
    // ring is of no use to the next connection, unlike a message announcement.
    ForgetKeptCalls();
}

} // namespace celloblip
