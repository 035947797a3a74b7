#pragma once

#include <string>
#include <string_view>

// What a manual SMS will take, shown as the operator types it. Pure.
namespace celloblip {

struct SmsCount {
    int characters = 0;
    int parts = 0;
    bool ucs2 = false; // "Polskie znaki": every part in UCS-2
    bool operator==(const SmsCount&) const = default;
};

/// The count of `text` (code page 1250, as the window sends it, blanks
/// around it dropped) sent with or without Polish letters: the parts are
/// the ones the splitter makes of it.
SmsCount CountSms(std::string_view text, bool polishLetters, bool flash);

/// "12 znaków, 1 część SMS (7-bit)" (UTF-8); empty for no text.
std::string SmsCountText(const SmsCount& count);

} // namespace celloblip
