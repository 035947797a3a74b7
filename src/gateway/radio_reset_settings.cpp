/*
 * Passes both raw texts through the settings table first and converts the results, so stored text
 * and text handed in directly follow the same rules.
 */
#include "radio_reset_settings.h"

#include "settings_store.h"
#include "settings_values.h"

#include <string>

namespace celloblip {

RadioResetSettings ParseRadioResetSettings(std::string_view resetAfter,
                                           std::string_view withReboot) {
    RadioResetSettings settings;
    // std::stoi throws on text that is no number, so the table must give back a number here.
    settings.resetAfterSeconds =
        std::stoi(SettingValueOf(settings_keys::kRadioResetAfter.Def(), resetAfter));
    settings.withReboot = SettingValueOf(settings_keys::kResetWithReboot.Def(), withReboot) == "1";
    return settings;
}

RadioResetSettings ReadRadioResetSettings() {
    return ParseRadioResetSettings(ReadSetting(settings_keys::kRadioResetAfter),
                                   ReadSetting(settings_keys::kResetWithReboot));
}

} // namespace celloblip
