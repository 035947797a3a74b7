/*
 * Reads a modem's registration and signal replies, and tracks how long the network has been
 * unusable so that a radio reset can be timed. RegistrationOf and NoSignalOf parse the +CREG and
 * +CSQ lines and give nothing when no value can be read. NetworkSupervisor keeps the latest of
 * each state and derives one problem from both; its update methods return true when that problem
 * changes. They also start and clear since_, from which TakeResetDue and Lasting work.
 */
#include "radio_supervision.h"

#include "cp1250.h"
#include "text_lines.h"

#include <charconv>

namespace celloblip {
namespace {

// The integer fields after "<prefix>:" on the first line that has them.
std::optional<std::vector<int>> FieldsOf(std::string_view reply, std::string_view prefix) {
    for (const std::string& raw : SplitLines(reply)) {
        const std::string line = Trim(raw);
        if (!StartsWith(line, prefix)) continue;
        // Every field between commas, an empty or quoted one as -1.
        std::vector<int> fields;
        std::string_view rest = std::string_view(line).substr(prefix.size());
        for (;;) {
            const std::size_t comma = rest.find(',');
            const std::string field = Trim(rest.substr(0, comma));
            int value = -1;
            const auto [end, error] =
                std::from_chars(field.data(), field.data() + field.size(), value);
            // A field counts when the number fills it entirely, so +CREG: 2,1,"00A1","0B2C" gives
            // 2, 1, -1, -1. Unreadable fields keep their place because RegistrationOf goes by the
            // count.
            fields.push_back(
                !field.empty() && error == std::errc() && end == field.data() + field.size() ? value
                                                                                             : -1);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return fields;
    }
    return std::nullopt;
}

NetworkRegistration FromStat(int stat) {
    switch (stat) {
    case 0:
        return NetworkRegistration::NotRegistered;
    case 1:
    case 5:
        return NetworkRegistration::Registered;
    case 2:
        return NetworkRegistration::Searching;
    case 3:
        return NetworkRegistration::Denied;
    // NetworkSupervisor does not count Unknown as a problem, so an unlisted value raises none.
    default:
        return NetworkRegistration::Unknown;
    }
}

} // namespace

std::optional<NetworkRegistration> RegistrationOf(std::string_view reply) {
    const auto fields = FieldsOf(reply, "+CREG:");
    if (!fields || fields->empty()) return std::nullopt;
    // The read form starts with <n> (0..2); the unsolicited one with <stat>.
    // Two or four fields: read form; one or three: unsolicited (TS 27.007 7.2).
    const bool readForm = fields->size() == 2 || fields->size() >= 4;
    // +CREG: 0,1 takes 1 from the second field; +CREG: 5 and +CREG: 1,"00A1","0B2C" take the
    // first.
    const int stat = readForm ? (*fields)[1] : (*fields)[0];
    if (stat < 0) return std::nullopt;
    return FromStat(stat);
}

std::optional<bool> NoSignalOf(std::string_view reply) {
    const auto fields = FieldsOf(reply, "+CSQ:");
    if (!fields || fields->empty() || (*fields)[0] < 0) return std::nullopt;
    // 99 stands for not known or not detectable; 0 is the weakest level but still a signal, so
    // +CSQ: 0,0 gives false.
    return (*fields)[0] == 99;
}

std::string NetworkProblemCause(DeviceProblem problem, NetworkRegistration registration,
                                bool resetComing) {
    std::string cause;
    if (problem == DeviceProblem::NoSignal)
        cause = "brak sygnału sieci: sprawdź antenę i zasięg";
    else if (registration == NetworkRegistration::Denied)
        cause = "sieć odmówiła rejestracji: sprawdź u operatora, czy karta SIM jest aktywna";
    else if (registration == NetworkRegistration::Searching)
        cause = "brak rejestracji w sieci (modem szuka sieci): sprawdź antenę i zasięg";
    else
        cause = "brak rejestracji w sieci: sprawdź kartę SIM i antenę";
    if (resetComing) cause += "; radio modemu zostanie zrestartowane, jeśli to potrwa";
    // The literals are UTF-8, while DeviceHealth keeps its cause in code page 1250.
    return Utf8ToCp1250(cause);
}

std::string NotAnsweringCause() {
    return Utf8ToCp1250("modem nie odpowiada na AT: połączenie zostanie otwarte ponownie; jeśli to "
                        "nie pomoże, odłącz i podłącz modem");
}

bool RadioResetDue(const RadioResetPolicy& policy,
                   std::optional<SupervisionClock::time_point> degradedSince,
                   std::optional<SupervisionClock::time_point> lastReset,
                   SupervisionClock::time_point now) {
    // A resetAfter of zero or less turns resets off.
    if (!degradedSince || policy.resetAfter <= std::chrono::seconds::zero()) return false;
    if (now - *degradedSince < policy.resetAfter) return false;
    // A reset made for an earlier problem does not delay this one's first.
    if (!lastReset || *lastReset < *degradedSince) return true;
    // With resetAfter 300 s and repeatEvery 900 s, a problem starting at 0 is due at 300 and,
    // after a reset then, again at 1200.
    return now - *lastReset >= policy.repeatEvery;
}

std::optional<DeviceProblem> NetworkSupervisor::Problem() const {
    // Registration outranks signal: noSignal_ shows only while the registration is Registered or
    // Unknown.
    if (registration_ == NetworkRegistration::NotRegistered ||
        registration_ == NetworkRegistration::Searching ||
        registration_ == NetworkRegistration::Denied)
        return DeviceProblem::NotRegistered;
    if (noSignal_) return DeviceProblem::NoSignal;
    return std::nullopt;
}

bool NetworkSupervisor::Changed(std::optional<DeviceProblem> before,
                                SupervisionClock::time_point now) {
    const std::optional<DeviceProblem> after = Problem();
    // since_ is kept when one problem turns into another, so going from NotRegistered to NoSignal
    // returns true but does not restart the wait for a reset.
    if (!after)
        since_.reset();
    else if (!since_)
        since_ = now;
    return after != before;
}

bool NetworkSupervisor::Registration(NetworkRegistration registration,
                                     SupervisionClock::time_point now) {
    const auto before = Problem();
    registration_ = registration;
    return Changed(before, now);
}

bool NetworkSupervisor::Signal(bool none, SupervisionClock::time_point now) {
    const auto before = Problem();
    noSignal_ = none;
    return Changed(before, now);
}

bool NetworkSupervisor::SendRefusedForNetwork(SupervisionClock::time_point now) {
    // Works as if a reading had said NotRegistered; it holds until the next Registration call
    // replaces it, and noSignal_ is left as it was.
    return Registration(NetworkRegistration::NotRegistered, now);
}

bool NetworkSupervisor::TakeResetDue(SupervisionClock::time_point now) {
    if (!RadioResetDue(policy_, since_, lastReset_, now)) return false;
    // Recorded as soon as the reset is reported due, so a caller that gets true is expected to
    // carry it out; during the same problem, asking again gives false until repeatEvery has
    // passed.
    lastReset_ = now;
    return true;
}

std::chrono::seconds NetworkSupervisor::Lasting(SupervisionClock::time_point now) const {
    if (!since_) return std::chrono::seconds::zero();
    return std::chrono::duration_cast<std::chrono::seconds>(now - *since_);
}

} // namespace celloblip
