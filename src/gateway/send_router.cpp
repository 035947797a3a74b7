/*
 * Chooses a device by passing over the candidates with a filter and a policy. Both public choices
 * share Pick and differ in their filter; results are 1-based, so 0 is free to mean that no device
 * fits.
 */
#include "send_router.h"

#include <cctype>
#include <string>

namespace celloblip {

namespace {

// The first, or the least busy (the first of equals), device that `fits`.
template <class Fits>
int Pick(std::span<const RouteCandidate> devices, Device0Policy policy, Fits fits) {
    int chosen = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!fits(devices[i], static_cast<int>(i) + 1)) continue;
        if (chosen == 0) {
            chosen = static_cast<int>(i) + 1;
            // First stops at the first fit. Spread goes on and changes its choice just for a
            // strictly smaller load: waiting parts 3, 1, 1 choose device 2.
            if (policy == Device0Policy::First) break;
        } else if (devices[i].waitingParts <
                   devices[static_cast<std::size_t>(chosen - 1)].waitingParts) {
            chosen = static_cast<int>(i) + 1;
        }
    }
    return chosen;
}

} // namespace

// Blanks are dropped wherever they stand and case is ignored, so " Spread " matches; an empty
// setting gives First.
Device0Policy Device0PolicyOf(std::string_view setting) {
    std::string word;
    for (const char c : setting)
        if (!std::isspace(static_cast<unsigned char>(c)))
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "spread" ? Device0Policy::Spread : Device0Policy::First;
}

int PickDeviceForAny(std::span<const RouteCandidate> devices, Device0Policy policy) {
    const int ready = Pick(devices, policy, [](const RouteCandidate& device, int) {
        return device.state == DeviceState::Ready && !device.atLimit;
    });
    if (ready != 0) return ready;
    // The fallback takes the first fit even under Spread, and a device at its limit stays
    // excluded.
    return Pick(devices, Device0Policy::First, [](const RouteCandidate& device, int) {
        return device.connected && !device.atLimit;
    });
}

int PickFailoverTarget(std::span<const RouteCandidate> devices, Device0Policy policy, int from) {
    return Pick(devices, policy, [from](const RouteCandidate& device, int number) {
        return number != from && device.state == DeviceState::Ready && !device.atLimit;
    });
}

} // namespace celloblip
