#pragma once

#include <string>

namespace celloblip {

/// The call-log text for one received SMS (code page 1250), after the date
/// and time: "  SMS od: " + sender + " ---> " + the text's first 160
/// characters on one line + " (" + device name + ")". The forward line beside
/// it shows only the encoded URL; this one is for the operator to read.
std::string ReceivedSmsLogText(const std::string& sender, const std::string& text,
                               const std::string& deviceName);

} // namespace celloblip
