#include "log_text.h"

namespace celloblip {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

bool IsBlankControl(unsigned char byte) {
    return byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

// Code page 1250 leaves 0x81, 0x83, 0x88, 0x90 and 0x98 unassigned; they
// reach UTF-8 as C1 controls, which some terminals obey.
bool IsControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x83 || byte == 0x88 ||
           byte == 0x90 || byte == 0x98;
}

} // namespace

std::string OneLogLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsBlankControl(byte)) {
            line += ' ';
        } else if (IsControl(byte)) {
            line += "\\x";
            line += kHexDigits[byte >> 4];
            line += kHexDigits[byte & 0x0F];
        } else {
            line += c;
        }
    }
    return line;
}

} // namespace celloblip
