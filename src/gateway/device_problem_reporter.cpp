/*
 * Words connection failures for the operator and decides which of them deserve a new log line.
 * Each failure refreshes the status text, but it is returned for logging only when its cause
 * differs from the one said last. The flag for a reported problem outlives repeated attempts: it
 * holds the failure text in the status line and makes the next successful connection announce the
 * recovery. The owner has to pass on each connection event for this state to stay right.
 */
#include "device_problem_reporter.h"

#include "cp1250.h"

namespace celloblip {

namespace {

std::string Cp(std::string_view utf8) {
    return Utf8ToCp1250(utf8);
}

} // namespace

std::string DescribeConnectFailure(const std::string& device, const TConnectFailure& failure) {
    const std::string& port = failure.Port;
    const std::string head = device + ": ";
    // Fixed wording goes through Cp, while port, detail and step are inserted as they come, so
    // they must already suit code page 1250.
    switch (failure.Problem) {
    case TConnectProblem::None:
        return {};
    case TConnectProblem::NoSuchPort:
        return head + Cp("nie ma portu ") + port +
               Cp(" - sprawdź, czy urządzenie jest podłączone i czy nazwa portu jest dobra");
    case TConnectProblem::NoPermission:
        return head + Cp("brak uprawnień do portu ") + port +
               Cp(" - dodaj użytkownika do grupy dialout i zaloguj się ponownie");
    case TConnectProblem::PortBusy:
        return head + "port " + port +
               Cp(" jest zajęty przez inny program (zwykle ModemManager) - zamknij go "
                  "albo wyłącz w nim ten port");
    case TConnectProblem::PortError:
        return head + Cp("nie można otworzyć portu ") + port + " (" + failure.Detail +
               Cp(") - sprawdź urządzenie i nazwę portu");
    case TConnectProblem::NoAnswer:
        return head + Cp("urządzenie na porcie ") + port +
               Cp(" nie odpowiada na AT - sprawdź zasilanie, kabel i prędkość portu");
    case TConnectProblem::NoPduMode:
        return head + Cp("urządzenie na porcie ") + port + Cp(" nie obsługuje trybu PDU (") +
               failure.Step + Cp(") - potrzebny jest modem lub telefon z trybem PDU");
    case TConnectProblem::SetupStep:
        // The step is optional here: when it is empty, the words that would introduce it are left
        // out too.
        return head + Cp("ustawienie urządzenia na porcie ") + port + Cp(" nie powiodło się") +
               (failure.Step.empty() ? std::string() : Cp(" na poleceniu ") + failure.Step) +
               Cp(" - sprawdź urządzenie i kartę SIM");
    }
    // Reached only by a value that none of the cases names.
    return {};
}

std::string DeviceProblemReporter::Failed(const TConnectFailure& failure) {
    const std::string text = DescribeConnectFailure(device_, failure);
    // An empty description means there was no problem, and neither the status nor the remembered
    // cause changes.
    if (text.empty()) return {};
    // Set before the check for a repeat, so the status line shows the latest detail even when
    // nothing is logged.
    status_ = text;
    // The cause, not its wording: a detail text may differ between tries.
    const std::string cause = std::to_string(static_cast<int>(failure.Problem)) + '\n' +
                              failure.Port + '\n' + failure.Step;
    // A second NoAnswer on the same port ends here; the same problem on another port or at another
    // step is a new cause.
    if (cause == saidCause_) return {};
    saidCause_ = cause;
    problemSaid_ = true;
    return text;
}

std::string DeviceProblemReporter::Connected(const std::string& port) {
    status_ = device_ + Cp(": połączony, port ") + port;
    // Forgotten on success, so the same failure after a working spell is logged again.
    saidCause_.clear();
    // An ordinary first connection has no problem to take back and logs nothing. StartedByHand
    // clears the cause but not this flag, so a recovery after a manual start is still announced.
    if (!problemSaid_) return {};
    problemSaid_ = false;
    return device_ + Cp(": znów działa, port ") + port;
}

void DeviceProblemReporter::Disconnected(const std::string& port) {
    // After a reported failure the status keeps naming its cause instead of a bare "disconnected".
    if (!problemSaid_) status_ = device_ + Cp(": rozłączony, port ") + port;
}

void DeviceProblemReporter::Connecting(const std::string& port) {
    // A problem stays in view until the device is really back.
    if (!problemSaid_) status_ = device_ + Cp(": łączenie, port ") + port;
}

} // namespace celloblip
