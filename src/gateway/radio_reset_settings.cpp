#include "radio_reset_settings.h"

#include "settings_store.h"
#include "text_lines.h"

#include <charconv>

namespace celloblip {
namespace {

// A day: a longer wait is no supervision at all, and likely a typing error.
constexpr int kMaxResetAfterSeconds = 24 * 3600;

} // namespace

RadioResetSettings ParseRadioResetSettings(std::string_view resetAfter,
                                           std::string_view withReboot) {
    RadioResetSettings settings;
    const std::string text = Trim(resetAfter);
    int seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() && seconds >= 0 &&
        seconds <= kMaxResetAfterSeconds)
        settings.resetAfterSeconds = seconds;
    settings.withReboot = Trim(withReboot) == "1";
    return settings;
}

RadioResetSettings ReadRadioResetSettings() {
    return ParseRadioResetSettings(ReadSetting(settings_keys::kRadioResetAfter),
                                   ReadSetting(settings_keys::kResetWithReboot));
}

} // namespace celloblip
