/*
 * Reduces what is known of a device to one state with a cause, and words changes of that state for
 * the call log. The checks run from off through down to degraded, so a later fact counts only when
 * the earlier ones leave room for it. A separate counter turns refused sends in a row into a
 * single on/off condition.
 */
#include "device_state.h"

#include "cp1250.h"

#include <algorithm>

namespace celloblip {

namespace {

std::string Cp(std::string_view utf8) {
    return Utf8ToCp1250(utf8);
}

} // namespace

DeviceCondition DeviceConditionOf(const DeviceFacts& facts) {
    if (!facts.active) return {DeviceState::Off, {}};
    // Health is ignored without a link, and a general hint stands in until a failure has been
    // described.
    if (!facts.connected)
        return {DeviceState::Down,
                facts.downCause.empty()
                    ? Cp("brak połączenia z modemem; sprawdź zasilanie, kabel i port")
                    : facts.downCause};
    if (facts.health.problem) return {DeviceState::Degraded, facts.health.cause};
    return {DeviceState::Ready, {}};
}

std::string DeviceStateText(DeviceState state) {
    switch (state) {
    case DeviceState::Ready:
        return Cp("gotowy");
    case DeviceState::Degraded:
        return Cp("ograniczony");
    case DeviceState::Down:
        return Cp("niedostępny");
    case DeviceState::Off:
        break;
    }
    return Cp("wyłączony");
}

std::string DeviceConditionLine(const std::string& device, const DeviceCondition& before,
                                const DeviceCondition& now) {
    // The cause is compared too, so a degraded device whose cause changes gets another line
    // although its state stays the same.
    if (before == now) return {};
    // Losing and regaining the link has its own lines, one per cause and one
    // when the device works again; only a device that is connected but cannot
    // work would go unsaid.
    if (before.state != DeviceState::Degraded && now.state != DeviceState::Degraded) return {};
    // Names only the new state: going from degraded to ready reads as "stan gotowy" with no cause.
    std::string line = device + Cp(": stan ") + DeviceStateText(now.state);
    if (!now.cause.empty()) line += " - " + now.cause;
    return line;
}

bool RefusedSendCount::Add(bool sent) {
    const bool was = Refusing();
    // Capped at three, so a long run of refusals cannot overflow. The third refusal in a row
    // returns true, the fourth false, and the next sent part resets to 0 and returns true again.
    count_ = sent ? 0 : std::min(count_ + 1, kInARow);
    return was != Refusing();
}

std::string SendsRefusedCause() {
    // The number comes from the same constant as the threshold, so text and rule change together.
    return Cp("modem odrzucił wysyłkę ") + std::to_string(RefusedSendCount::kInARow) +
           Cp(" SMS z rzędu; sprawdź środki na karcie SIM i blokady operatora");
}

} // namespace celloblip
