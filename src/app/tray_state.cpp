/*
 * Turns device conditions into the level and words shown in the tray. TraySummaryOf works from the
 * three conditions it is given and keeps nothing between calls, while DeviceNotifier remembers one
 * device's last state and so must be given its states in order. Both share one test for trouble,
 * Down or Degraded, and one wording for it.
 */
#include "tray_state.h"

#include "cp1250.h"

namespace celloblip {

namespace {

bool InTrouble(DeviceState state) {
    return state == DeviceState::Down || state == DeviceState::Degraded;
}

std::string Described(const std::string& name, const DeviceCondition& condition) {
    std::string text = name + ": " + Cp1250ToUtf8(DeviceStateText(condition.state));
    if (!condition.cause.empty()) text += " - " + Cp1250ToUtf8(condition.cause);
    return text;
}

} // namespace

TraySummary TraySummaryOf(const std::array<DeviceCondition, 3>& devices) {
    TraySummary summary;
    int ready = 0;
    int started = 0;
    std::string troubles;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceCondition& device = devices[i];
        // A device that is off counts neither as started nor as trouble: Off, Ready and Down give
        // "gotowe 1 z 2", a line for Cello3 and level Down.
        if (device.state == DeviceState::Off) continue;
        ++started;
        if (device.state == DeviceState::Ready) ++ready;
        if (!InTrouble(device.state)) continue;
        troubles += "\n" + Described("Cello" + std::to_string(i + 1), device);
        // Down outweighs degraded: nothing gets through that device.
        if (device.state == DeviceState::Down)
            summary.level = TrayLevel::Down;
        else if (summary.level == TrayLevel::Usual)
            summary.level = TrayLevel::Degraded;
    }
    if (started == 0)
        summary.tooltip = "CelloBlip: żaden modem nie jest uruchomiony";
    else if (ready == started)
        summary.tooltip = "CelloBlip: wszystkie modemy gotowe (" + std::to_string(ready) + ")";
    else
        summary.tooltip = "CelloBlip: gotowe " + std::to_string(ready) + " z " +
                          std::to_string(started) + troubles;
    return summary;
}

std::optional<std::string> DeviceNotifier::Next(const DeviceCondition& now) {
    const DeviceState before = last_;
    last_ = now.state;
    if (before == DeviceState::Ready && InTrouble(now.state)) {
        told_ = true;
        return Described(name_, now);
    }
    // Leaving trouble clears the flag whatever the new state is, but only Ready is announced:
    // Ready, Down, Off, Ready tells of the fall alone.
    if (told_ && !InTrouble(now.state)) {
        told_ = false;
        if (now.state == DeviceState::Ready)
            return name_ + ": " + Cp1250ToUtf8(DeviceStateText(now.state)) + " (znów działa)";
    }
    return std::nullopt;
}

} // namespace celloblip
