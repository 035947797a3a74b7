/*
 * Counts the characters and parts a typed SMS will take and words the result in Polish. CountSms
 * trims the text and leaves the cutting to the splitter; SmsCountText only formats the numbers it
 * is given.
 */
#include "sms_counter.h"

#include "codec_errors.h"
#include "sms_splitter.h"
#include "text_lines.h"

#include <cstdint>
#include <vector>

namespace celloblip {

namespace {

// Polish plural of "part" and "character".
std::string Counted(int n, const char* one, const char* few, const char* many) {
    // The last two digits decide: 22 takes `few`, but 12 to 14 take `many`, so 112 does too, and
    // so does 0.
    const int tens = n % 100;
    const int units = n % 10;
    const char* word = n == 1                                                 ? one
                       : units >= 2 && units <= 4 && (tens < 12 || tens > 14) ? few
                                                                              : many;
    return std::to_string(n) + " " + word;
}

} // namespace

SmsCount CountSms(std::string_view text, bool polishLetters, bool flash) {
    SmsCount count;
    const std::string trimmed = Trim(text);
    count.characters = static_cast<int>(trimmed.size()); // one byte a character
    count.ucs2 = polishLetters;
    // Blank text keeps 0 parts and never reaches the splitter.
    if (trimmed.empty()) return count;
    // Scratch values for the splitter: only the number of parts it returns is kept.
    uint8_t reference = 0;
    std::vector<std::string> lines;
    try {
        count.parts =
            SplitSmsText("0", trimmed, "", 255, flash, polishLetters, false, reference, lines);
    } catch (const std::exception&) {
        count.parts = 0; // the send refuses it the same way
    }
    return count;
}

std::string SmsCountText(const SmsCount& count) {
    if (count.characters == 0) return {};
    return Counted(count.characters, "znak", "znaki", "znaków") + ", " +
           Counted(count.parts, "część", "części", "części") + " SMS (" +
           (count.ucs2 ? "UCS-2" : "7-bit") + ")";
}

} // namespace celloblip
