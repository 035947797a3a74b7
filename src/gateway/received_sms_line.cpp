#include "received_sms_line.h"

#include "log_text.h"

namespace celloblip {

namespace {
constexpr std::size_t kShownCharacters = 160;
} // namespace

std::string ReceivedSmsLogText(const std::string& sender, const std::string& text,
                               const std::string& deviceName) {
    // One byte is one character in code page 1250. Line breaks would split
    // the entry in the log; each becomes a blank.
    std::string shown = OneLogLine(std::string_view(text).substr(0, kShownCharacters));
    if (text.size() > kShownCharacters) shown += "...";
    return "  SMS od: " + sender + " ---> " + shown + " (" + deviceName + ")";
}

} // namespace celloblip
