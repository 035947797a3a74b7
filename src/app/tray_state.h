#pragma once

#include "device_state.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

// What the tray says of the devices: its image and tooltip for all of them,
// and the one notification a device's change is worth. Pure; texts UTF-8.
namespace celloblip {

/// The tray image of the whole: the usual one while none is in trouble.
enum class TrayLevel { Usual, Degraded, Down };

struct TraySummary {
    TrayLevel level = TrayLevel::Usual;
    std::string tooltip;
    bool operator==(const TraySummary&) const = default;
};

/// Device 1..3 at index 0..2, with its cause (code page 1250).
TraySummary TraySummaryOf(const std::array<DeviceCondition, 3>& devices);

/// The notifications of one device: one when a ready device goes down or
/// degraded, one when that one is ready again. Nothing for a start (off,
/// down, then ready), a stop or a change between two troubles.
class DeviceNotifier {
public:
    explicit DeviceNotifier(std::string name) : name_(std::move(name)) {}
    /// The device's state now; the notification it is worth, if any.
    std::optional<std::string> Next(const DeviceCondition& now);

private:
    std::string name_;
    DeviceState last_ = DeviceState::Off;
    bool told_ = false; // a trouble was told, its end will be
};

} // namespace celloblip
