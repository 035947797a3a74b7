#pragma once

#include "gateway_status.h"

#include <span>
#include <string_view>

// Where an SMS for any device (device 0) goes, and which device takes the
// parts of one that failed. Pure: the gateway hands it each device's facts.
namespace celloblip {

/// "device0_policy": the first ready device, or the one with the fewest
/// waiting parts.
enum class Device0Policy { First, Spread };
/// "spread" (any case, blanks around) is Spread; anything else First.
Device0Policy Device0PolicyOf(std::string_view setting);

/// One device as the choice sees it.
struct RouteCandidate {
    DeviceState state = DeviceState::Off;
    bool connected = false;
    bool atLimit = false; // its SIM's daily or monthly limit is reached
    int waitingParts = 0;
};

/// The device (1-based) for a device-0 SMS: a ready device under its limit
/// by `policy`; with none ready, the first connected one under its limit (a
/// degraded device still tries). 0: none.
int PickDeviceForAny(std::span<const RouteCandidate> devices, Device0Policy policy);

/// A ready device under its limit, other than `from`, by `policy`; 0: none.
int PickFailoverTarget(std::span<const RouteCandidate> devices, Device0Policy policy, int from);

} // namespace celloblip
