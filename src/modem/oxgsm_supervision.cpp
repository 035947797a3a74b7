// The worker's supervision of a connected device: the network polls'
// readings, the radio reset they may call for, and a device that answers
// nothing any more. The polls themselves are queued by TOxGSM::CheckTick.
#include "cp1250.h"
#include "oxgsm_thread.h"
#include "setup_parsers.h"
#include "text_lines.h"

namespace celloblip {
namespace {

// How often the radio is reset again while the network stays away.
constexpr std::chrono::minutes kRadioResetRepeat{5};
// How long a device that said it is starting up may take to say its SMS part
// is ready ("SMS Ready", "SMS DONE", "^SYSSTART") before it is set up anyway.
constexpr auto kSmsReadyWait = std::chrono::seconds(8);
// Start-up lines this soon after the set-up are the device finishing its own
// start, not a restart: it is set up again without a word.
constexpr auto kStillStarting = std::chrono::seconds(5);

// The background polls whose silence counts: commands the device answers at
// once whatever it is doing.
bool IsSupervisionPoll(const QueuedCommand& command) {
    if (command.priority != CommandPriority::Background) return false;
    for (const char* poll : {"AT+CSQ", "AT+CBC", kNetworkPoll})
        if (command.command == poll) return true;
    return command.command == "AT";
}

std::string Joined(const std::vector<std::string>& commands) {
    std::string text;
    for (const std::string& command : commands)
        text += (text.empty() ? "" : ", ") + command;
    return text;
}

} // namespace

void TOxGSMThread::StartSupervision() {
    Network = NetworkSupervisor(
        RadioResetPolicy{std::chrono::seconds(Settings.radioResetAfter), kRadioResetRepeat});
    Silence = {};
    NetworkPollRefused = false;
    SetupPollRefused = false;
    SetupPollRestarted = false;
    RadioResetRunning = false;
    RadioResetCommands.clear();
}

bool TOxGSMThread::Supervise(const QueuedCommand& command, const AtReply& reply) {
    const auto now = SupervisionClock::now();
    if (reply.status == AtReply::Status::TimeOut && IsSupervisionPoll(command)) {
        if (Silence.Count() == 0)
            Synchronize([this] {
                Owner->DoProblem(DeviceProblem::NotAnswering, true, NotAnsweringCause());
            });
        if (Silence.Silent()) ReopenSilentDevice();
        return true;
    }
    if (reply.status == AtReply::Status::Ok || reply.status == AtReply::Status::Error) {
        if (Silence.Count() > 0)
            Synchronize([this] { Owner->DoProblem(DeviceProblem::NotAnswering, false); });
        Silence.Answered();
    }
    bool changed = false;
    if (command.command == kNetworkPoll) {
        if (reply.status == AtReply::Status::Error) NetworkPollRefused = true;
        if (const auto registration = reply.Ok() ? RegistrationOf(reply.text) : std::nullopt)
            changed = Network.Registration(*registration, now);
    } else if (command.command == kSetupPoll) {
        if (reply.status == AtReply::Status::Error) SetupPollRefused = true;
        if (reply.Ok() && Caps.CapCNMI.Usable) {
            const bool lost = CnmiSetupLost(reply.text, Caps.CapCNMI.Command);
            // A device that answers otherwise than it was set even right
            // after a new set-up tells nothing by it: not asked again.
            if (lost && SetupPollRestarted)
                SetupPollRefused = true;
            else if (lost)
                RestartSeen(true);
            SetupPollRestarted = lost;
        }
    } else if (command.command == "AT+CSQ" && reply.Ok()) {
        if (const auto none = NoSignalOf(reply.text)) changed = Network.Signal(*none, now);
    } else if (RadioResetRunning && StartsWith(command.command, "AT+CFUN=") &&
               command.priority == CommandPriority::Background) {
        RadioResetStep(command, reply);
    }
    if (changed) NetworkChanged();
    if (!RadioResetRunning && Network.TakeResetDue(now)) {
        RadioResetLasting = Network.Lasting(now);
        StartRadioReset();
    }
    return false;
}

void TOxGSMThread::SendRefused(const FinalResult& final) {
    // "+CMS ERROR: 331": no network service (TS 27.005 3.2.5). The parts wait
    // until "AT+CREG?" says the network is back.
    constexpr int kCmsNoNetworkService = 331;
    if (final.code == kCmsNoNetworkService &&
        Network.SendRefusedForNetwork(SupervisionClock::now()))
        NetworkChanged();
}

void TOxGSMThread::NetworkChanged() {
    const std::optional<DeviceProblem> problem = Network.Problem();
    const std::string cause = problem ? NetworkProblemCause(*problem, Network.LastRegistration(),
                                                            Settings.radioResetAfter > 0)
                                      : std::string();
    Synchronize([this, problem, cause] {
        for (const DeviceProblem each : {DeviceProblem::NotRegistered, DeviceProblem::NoSignal})
            Owner->DoProblem(each, problem == each, problem == each ? cause : std::string());
    });
}

// "AT+CFUN=0" then "=1"; where the device refuses "=0", "=4" (flight mode)
// instead, remembered for the rest of the connection. A reboot only where
// the operator asked for it: USB modems come back on another port.
void TOxGSMThread::StartRadioReset() {
    RadioResetRunning = true;
    RadioResetCommands.clear();
    if (Settings.resetWithReboot) {
        QueueRadioCommand("AT+CFUN=1,1");
        Synchronize([this, lasting = RadioResetLasting.count()] {
            Owner->DoSupervision(Utf8ToCp1250("brak sieci od ") + std::to_string(lasting) +
                                 Utf8ToCp1250(" s: restartuję modem (AT+CFUN=1,1); wróci na "
                                              "porcie, który zostanie odnaleziony po IMEI"));
        });
        return;
    }
    QueueRadioCommand(RadioOffRefused ? "AT+CFUN=4" : "AT+CFUN=0");
}

void TOxGSMThread::QueueRadioCommand(const std::string& command) {
    RadioResetCommands.push_back(command);
    CommandQueue.Append(MakeCommand(command, CommandPriority::Background, true));
}

void TOxGSMThread::RadioResetStep(const QueuedCommand& command, const AtReply& reply) {
    if (command.command == "AT+CFUN=0" && reply.status == AtReply::Status::Error) {
        RadioOffRefused = true;
        QueueRadioCommand("AT+CFUN=4");
        return;
    }
    if (command.command == "AT+CFUN=0" || command.command == "AT+CFUN=4") {
        QueueRadioCommand("AT+CFUN=1");
        return;
    }
    if (command.command != "AT+CFUN=1") return;
    RadioResetRunning = false;
    const std::string done = reply.Ok() ? Utf8ToCp1250(": radio modemu zrestartowane (")
                                        : Utf8ToCp1250(": restart radia nie powiódł się (");
    Synchronize([this, line = Utf8ToCp1250("brak sieci od ") +
                              std::to_string(RadioResetLasting.count()) + " s" + done +
                              Joined(RadioResetCommands) +
                              Utf8ToCp1250("); jeśli sieć nie wróci, sprawdź antenę i kartę "
                                           "SIM")] { Owner->DoSupervision(line); });
}

// The port is closed and the connection's own reconnection opens it again:
// a device hung on its USB side often answers after that.
void TOxGSMThread::ReopenSilentDevice() {
    Synchronize([this] {
        Owner->DoSupervision(
            Utf8ToCp1250("modem nie odpowiada na AT trzy razy z rzędu: zamykam port i otwieram "
                         "go ponownie; jeśli to nie pomoże, odłącz i podłącz modem"));
    });
    FailConnection();
}

void TOxGSMThread::HandleStartUp(const AtEvents& events, const QueuedCommand*) {
    for (const AtEvent& event : events)
        RestartSeen(event.result && event.result->smsReady);
}

void TOxGSMThread::RestartSeen(bool smsReady) {
    if (!LinkOpen) return;
    const auto now = std::chrono::steady_clock::now();
    if (!Restart.pending) {
        Restart.pending = true;
        Restart.due = now + kSmsReadyWait;
        Restart.quiet = now - SetUpAt < kStillStarting;
    }
    if (smsReady) Restart.due = std::min(Restart.due, now);
}

// The port stayed open, but the device forgot its set-up: caller ID and the
// new-message indications are off, echo is on. It gets the set-up of a new
// connection, and both memories are listed for what came meanwhile.
void TOxGSMThread::SetUpAgainIfRestarted() {
    if (!Restart.pending || !LinkOpen || ErrorFlag) return;
    if (std::chrono::steady_clock::now() < Restart.due) return;
    Restart.pending = false;
    Step = "setting up a restarted device";
    if (!Restart.quiet)
        Synchronize([this] {
            Owner->DoSupervision(Utf8ToCp1250("modem uruchomił się ponownie: ustawiam go od nowa"));
        });
    EchoOff = false;
    LinkHeld = false;
    SelectedMemory = SmsStore::Any;
    TCapabilityTable caps = Caps;
    CheckSim();
    if (!SendSetupCommands(caps)) {
        if (!ErrorFlag) FailConnection();
        return;
    }
    if (Settings.autoModemInit && caps.CapCIND.Usable) ReadIndicatorNames();
    Caps = caps;
    SetUpAt = std::chrono::steady_clock::now();
    // Signs seen during the set-up are its own doing ("AT&F" echoes).
    Restart.pending = false;
    Synchronize([this, caps] { Owner->DoLinkUp(caps); });
    if (!SimLocked) QueueFirstWork(caps);
}

} // namespace celloblip
