/*
 * Turns text into letters and digits and back by shifting each nibble along a table of sixteen
 * letters. TextCipher writes the padded PIN as hex and seeds a KeyStream with it; TextDecipher
 * reads the PIN back and seeds an equal stream. Both draw two values per byte, high nibble first,
 * and must keep that order to stay in step.
 */
#include "text_cipher.h"

#include <cstdint>

namespace celloblip {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// Sixteen letters for the nibbles of the text bytes.
constexpr char kAlphabet[] = "KLMNPQRSTUVWXYZG";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int AlphabetIndex(char c) {
    // The bound leaves out the array's terminating zero, so a zero byte is not found.
    for (int i = 0; i < 16; ++i)
        if (kAlphabet[i] == c) return i;
    return -1;
}

// A small linear congruential stream seeded from the PIN bytes.
class KeyStream {
public:
    explicit KeyStream(const std::string& pin) {
        for (unsigned char c : pin)
            state_ = state_ * 31u + c;
    }
    unsigned Next() {
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 16) & 0x0F;
    }

private:
    uint32_t state_ = 0x5EC7u;
};

// "12" becomes "12" and two spaces, written as "31322020". The prefix thus has 8 digits for every
// PIN length; characters past the fourth are dropped.
std::string PadPin(const std::string& pin) {
    std::string p = pin.substr(0, 4);
    while (p.size() < 4)
        p.push_back(' ');
    return p;
}

} // namespace

std::string TextCipher(const std::string& text, const std::string& pin) {
    const std::string key = PadPin(pin);
    std::string out;
    out.reserve(8 + text.size() * 2);
    for (unsigned char c : key) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
    KeyStream stream(key);
    for (unsigned char c : text) {
        // Nibble 14 with stream value 5 gives 19 & 15 = 3, the letter 'N'; TextDecipher gets 3 +
        // 16 - 5 = 14 back.
        out.push_back(kAlphabet[((c >> 4) + stream.Next()) & 0x0F]);
        out.push_back(kAlphabet[((c & 0x0F) + stream.Next()) & 0x0F]);
    }
    return out;
}

std::optional<std::string> TextDecipher(const std::string& enciphered) {
    // Eight characters alone can be valid: a PIN with an empty text, which is not the same as
    // nullopt.
    if (enciphered.size() < 8 || enciphered.size() % 2 != 0) return std::nullopt;
    std::string key;
    for (std::size_t i = 0; i < 8; i += 2) {
        const int hi = HexValue(enciphered[i]), lo = HexValue(enciphered[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key.push_back(static_cast<char>(hi * 16 + lo));
    }
    KeyStream stream(key);
    std::string out;
    for (std::size_t i = 8; i < enciphered.size(); i += 2) {
        const int hi = AlphabetIndex(enciphered[i]), lo = AlphabetIndex(enciphered[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const unsigned h = (static_cast<unsigned>(hi) + 16 - stream.Next()) & 0x0F;
        const unsigned l = (static_cast<unsigned>(lo) + 16 - stream.Next()) & 0x0F;
        out.push_back(static_cast<char>(h * 16 + l));
    }
    return out;
}

} // namespace celloblip
