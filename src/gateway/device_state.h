#pragma once

#include "gateway_status.h"
#include "oxgsm_types.h"

#include <string>

// A device's state as the operator and the status endpoint see it: ready,
// degraded (connected but unable to do its job), down (started, no link) or
// off, with its cause. Pure, so the rules are one table of cases.
namespace celloblip {

/// What the gateway knows of a device at one moment.
struct DeviceFacts {
    bool active = false;    // started
    bool connected = false; // set up and talking
    DeviceHealth health;    // the engine's most pressing problem while connected
    /// Why it is not connected, as its status line says (code page 1250);
    /// empty: no failure said yet.
    std::string downCause;
};

/// A device's state and its cause in the operator's words (code page 1250;
/// empty while ready or off).
struct DeviceCondition {
    DeviceState state = DeviceState::Off;
    std::string cause;
    bool operator==(const DeviceCondition&) const = default;
};

DeviceCondition DeviceConditionOf(const DeviceFacts& facts);

/// The Polish name of a state, as the tab and the call log say it (code page
/// 1250).
std::string DeviceStateText(DeviceState state);

/// The call-log line (without its stamp) of a change to `now`: one for every
/// change into or out of degraded. Empty for the others, which the link's own
/// lines tell (a connection failure once per cause, "znów działa").
std::string DeviceConditionLine(const std::string& device, const DeviceCondition& before,
                                const DeviceCondition& now);

/// Parts given up in a row by one device: the third makes it "refusing"
/// (the engine's SendsRefused), a part on the air ends it.
class RefusedSendCount {
public:
    static constexpr int kInARow = 3;
    /// Counts one outcome; true when Refusing() changed with it.
    bool Add(bool sent);
    bool Refusing() const { return count_ >= kInARow; }

private:
    int count_ = 0;
};

/// The cause of SendsRefused (code page 1250).
std::string SendsRefusedCause();

} // namespace celloblip
