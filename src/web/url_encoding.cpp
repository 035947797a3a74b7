/*
 * Percent-encodes and decodes request values byte by byte, with no knowledge of the character set.
 * A table built at compile time decides which bytes are escaped; the decoder does not consult it
 * and accepts any "%XX".
 */
#include "url_encoding.h"

#include <array>

namespace celloblip {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
// Printable ASCII bytes that a script would read as a delimiter or that
// proxies and servers treat specially.
constexpr std::string_view kEscapedPunctuation = "\"#%&+/:;<=>?@[\\]^_`{|}~";

constexpr std::array<bool, 256> MakeEscapeTable() {
    std::array<bool, 256> escape{};
    // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
    for (int byte = 0; byte < 256; ++byte)
        escape[byte] = byte <= 0x20 || byte >= 0x7F;
    for (const char c : kEscapedPunctuation)
        escape[static_cast<unsigned char>(c)] = true;
    return escape;
}

constexpr std::array<bool, 256> kEscape = MakeEscapeTable();

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string EncodeUrlValue(std::string_view value) {
    std::string encoded;
    encoded.reserve(value.size() * 3);
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (kEscape[byte]) {
            encoded += '%';
            // High half first: 0xB9 gives digits 11 and 9, so "%B9".
            encoded += kHexDigits[byte >> 4];
            encoded += kHexDigits[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::optional<std::string> DecodeUrlValue(std::string_view encoded) {
    std::string value;
    value.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            value += encoded[i];
            continue;
        }
        // Guards the two reads below: "%4" has two bytes left and is refused.
        if (encoded.size() - i < 3) return std::nullopt; // "%" and two digits
        const int high = HexValue(encoded[i + 1]);
        const int low = HexValue(encoded[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        value += static_cast<char>(high * 16 + low);
        // Skips the digits, so decoded bytes are not read again: "%2541" gives "%41".
        i += 2;
    }
    return value;
}

} // namespace celloblip
