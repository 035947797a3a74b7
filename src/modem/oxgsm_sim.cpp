// The SIM's life, run by the worker: its lock and PIN at each connection,
// USSD questions and answers, and a memory that fills up.
#include "oxgsm_thread.h"

#include "cp1250.h"
#include "sim_replies.h"
#include "text_lines.h"

namespace celloblip {

namespace {

// TS 27.007 9.2: no SIM, a SIM that fails.
constexpr int kCmeNoSim = 10;
constexpr int kCmeSimFailure = 13;

std::string Polish(const char* utf8) {
    return Utf8ToCp1250(utf8);
}

} // namespace

// The PIN goes in at most once per connection and never when it was refused
// before: three wrong ones lock the SIM for its PUK, which is never guessed.
void TOxGSMThread::CheckSim() {
    SimLocked = false;
    Step = "SIM check";
    // No echo: the PIN must not come back in the device's text.
    PlainExchange("ATE0");
    const AtReply reply = PlainExchange("AT+CPIN?");
    Show(LoggedText(reply, "AT+CPIN?"));
    if (!reply.Ok()) {
        // A device without AT+CPIN is taken as ready; one that says its SIM
        // is missing or broken is not.
        if (reply.final.kind == AtFinal::CmeError &&
            (reply.Code() == kCmeNoSim || reply.Code() == kCmeSimFailure))
            RaiseSimProblem(DeviceProblem::SimFailure,
                            Polish("Brak karty SIM lub karta nie działa; sprawdź kartę SIM"));
        return;
    }
    switch (ParseSimLock(reply.text)) {
    case SimLock::Ready:
    case SimLock::Other:
        return;
    case SimLock::Puk:
        RaiseSimProblem(DeviceProblem::SimPukNeeded,
                        Polish("SIM wymaga PUK; odblokuj kartę w telefonie i wpisz jej nowy PIN "
                               "w ustawieniach"));
        return;
    case SimLock::Pin:
        break;
    }
    const std::string& pin = Settings.simPin;
    if (pin.empty()) {
        RaiseSimProblem(DeviceProblem::SimPinNeeded, Polish("SIM wymaga PIN"));
        return;
    }
    if (!IsValidPin(pin)) {
        RaiseSimProblem(DeviceProblem::SimPinRefused,
                        Polish("PIN w ustawieniach to nie 4 do 8 cyfr; popraw go w ustawieniach"));
        return;
    }
    if (Settings.simPinRefused) {
        RaiseSimProblem(
            DeviceProblem::SimPinRefused,
            Polish("PIN z ustawień został już odrzucony i nie jest wpisywany ponownie") +
                PinAttemptsNote() + Polish("; popraw PIN w ustawieniach"));
        return;
    }
    // The PIN itself is not shown in the modem log.
    const AtReply entered = PlainExchange("AT+CPIN=\"" + pin + "\"");
    Show(entered.Ok() ? "AT+CPIN=\"****\" OK\r\n" : "AT+CPIN=\"****\" ERROR\r\n");
    if (entered.Ok()) return;
    // No answer in time: the SIM may have taken it after all.
    if (entered.status != AtReply::Status::Error &&
        ParseSimLock(PlainExchange("AT+CPIN?").text) == SimLock::Ready)
        return;
    // Never again on this worker either: a device that restarts asks anew.
    Settings.simPinRefused = true;
    Synchronize([this] { Owner->DoSimPinRefused(); });
    const std::string note = PinAttemptsNote();
    RaiseSimProblem(DeviceProblem::SimPinRefused,
                    Polish("SIM odrzuciła PIN z ustawień") + note +
                        Polish("; popraw PIN w ustawieniach (do tego czasu nie będzie wpisywany)"));
    if (ParseSimLock(PlainExchange("AT+CPIN?").text) == SimLock::Puk)
        RaiseSimProblem(DeviceProblem::SimPukNeeded,
                        Polish("SIM wymaga PUK; odblokuj kartę w telefonie i wpisz jej nowy PIN "
                               "w ustawieniach"));
}

void TOxGSMThread::RaiseSimProblem(DeviceProblem problem, const std::string& cause) {
    SimLocked = true;
    Synchronize([this, problem, cause] { Owner->DoProblem(problem, true, cause); });
}

// The standard form first, then the common vendor one; neither costs an attempt.
std::string TOxGSMThread::PinAttemptsNote() {
    for (const char* ask : {"AT+CPINR=\"SIM PIN\"", "AT+QPINC=\"SC\""}) {
        const AtReply reply = PlainExchange(ask);
        if (!reply.Ok()) continue;
        if (const auto left = ParsePinAttempts(reply.text))
            return Polish(" (pozostało prób: ") + std::to_string(*left) + ")";
    }
    return {};
}

void TOxGSMThread::ReadIndicatorNames() {
    SmsFullIndicator = 0;
    const AtReply reply = PlainExchange("AT+CIND=?");
    if (reply.Ok()) SmsFullIndicator = ParseIndicatorIndex(reply.text, "smsfull").value_or(0);
}

// A full memory takes no new message: what is in it is read (and, with
// DeleteSMSafterRead, deleted) now, not at the next storage check.
void TOxGSMThread::QueueMemoryListing() {
    if (Settings.disableIncomingSms || SimLocked || !LinkOpen) return;
    Synchronize([this] { Owner->DoNotify(Owner->OnSMSMemoryFull); });
    const std::string listing = Settings.deleteAfterRead ? "AT+CMGL=4" : "AT+CMGL=0";
    for (const SmsStore memory : {SmsStore::SM, SmsStore::ME}) {
        CommandQueue.Append(
            MakeCommand(memory == SmsStore::SM ? "AT+CPMS=\"SM\"" : "AT+CPMS=\"ME\"",
                        CommandPriority::Command, true));
        CommandQueue.Append(MakeCommand(listing, CommandPriority::Command, true, memory));
    }
}

void TOxGSMThread::NoteSimReply(const QueuedCommand& command, const AtReply& reply) {
    if (reply.final.kind == AtFinal::CmsError && reply.Code() == kCmsMemoryFull)
        QueueMemoryListing();
    if (!reply.Ok()) return;
    if (StartsWith(command.command, "AT+CSCS?")) {
        if (std::string charset = ParseCharset(reply.text); !charset.empty()) Charset = charset;
    } else if (StartsWith(command.command, "AT+CUSD=1,\"")) {
        const std::size_t start = command.command.find('"') + 1;
        UssdCode = command.command.substr(start, command.command.find('"', start) - start);
    }
}

void TOxGSMThread::HandleUssdAnswer(const AtEvents& events, const QueuedCommand*) {
    for (const AtEvent& event : events) {
        const auto result = ParseUssdResult(event.line);
        if (!result) continue;
        const std::u16string answer = DecodeUssdText(result->text, Charset);
        Synchronize([this, code = UssdCode, status = result->status, answer] {
            Owner->DoUssdAnswer(code, status, answer);
        });
    }
}

// --- The component's side ---

bool TOxGSM::AskUSSD(const std::string& Code) {
    if (!IsValidUssdCode(Code) || !Connected()) return false;
    auto* worker = CurrentWorker();
    if (!worker) return false;
    // The answer's text is written in the character set selected now.
    worker->CommandQueue.Append(MakeCommand("AT+CSCS?", CommandPriority::Command, true));
    worker->CommandQueue.Append(
        MakeCommand("AT+CUSD=1,\"" + Code + "\",15", CommandPriority::Command, true));
    return true;
}

void TOxGSM::DoSimPinRefused() {
    SetSIMPINRefused(true);
    DoNotify(OnSIMPINRefused);
}

void TOxGSM::DoUssdAnswer(const std::string& code, int status, const std::u16string& text) {
    if (OnUSSD) OnUSSD(this, code, status, Utf16ToCp1250(text), text);
}

} // namespace celloblip
