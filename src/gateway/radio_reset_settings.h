#pragma once

#include <string_view>

namespace celloblip {

/// The supervision's settings as the devices take them.
struct RadioResetSettings {
    /// Seconds without network before the radio is reset; 0: never.
    int resetAfterSeconds = 60;
    /// The reset reboots the device ("AT+CFUN=1,1").
    bool withReboot = false;
    bool operator==(const RadioResetSettings&) const = default;
};

/// "radio_reset_after_s" and "reset_with_reboot" as the settings table reads
/// them: a value the table refuses is a typing error and keeps the default.
RadioResetSettings ParseRadioResetSettings(std::string_view resetAfter,
                                           std::string_view withReboot);

/// The same, read from the settings store.
RadioResetSettings ReadRadioResetSettings();

} // namespace celloblip
