/*
 * Writes and reads hex digits and cuts ranges by 1-based position. OctetAt tries a direct
 * two-digit read and otherwise leaves the result or the error to CopyAt and HexOctet.
 */
#include "hex_text.h"

#include "codec_errors.h"

namespace celloblip {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

void AppendHex2(std::string& out, unsigned value) {
    out.push_back(kHexDigits[(value >> 4) & 0x0F]);
    out.push_back(kHexDigits[value & 0x0F]);
}

std::string Hex2(unsigned value) {
    std::string out;
    // Starting at 8 guarantees two digits, and stopping at 32 avoids an undefined shift. For 0x1A3
    // shift ends at 12, and digits are then taken at 8, 4 and 0.
    int shift = 8;
    while (shift < 32 && (value >> shift) != 0)
        shift += 4;
    for (shift -= 4; shift >= 0; shift -= 4)
        out.push_back(kHexDigits[(value >> shift) & 0x0F]);
    return out;
}

std::string_view CopyAt(std::string_view text, long pos, long count) {
    if (pos < 1) pos = 1;
    // Must precede the casts below, since a negative count would turn into a huge size; substr
    // itself shortens a count past the end.
    if (count <= 0 || static_cast<size_t>(pos) > text.size()) return {};
    return text.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(count));
}

unsigned HexOctet(std::string_view digits) {
    if (digits.empty() || digits.size() > 2)
        throw ConvertError("'" + std::string(digits) + "' is not a valid hex octet");
    unsigned value = 0;
    for (char c : digits) {
        const int v = HexDigitValue(c);
        if (v < 0) throw ConvertError("'" + std::string(digits) + "' is not a valid hex octet");
        value = value * 16 + static_cast<unsigned>(v);
    }
    return value;
}

unsigned OctetAt(std::string_view hex, long pos) {
    if (pos >= 1 && static_cast<size_t>(pos) + 1 <= hex.size()) {
        const int high = HexDigitValue(hex[static_cast<size_t>(pos) - 1]);
        const int low = HexDigitValue(hex[static_cast<size_t>(pos)]);
        if (high >= 0 && low >= 0) return static_cast<unsigned>(high * 16 + low);
    }
    return HexOctet(CopyAt(hex, pos, 2)); // short or bad: one digit, or the error
}

} // namespace celloblip
