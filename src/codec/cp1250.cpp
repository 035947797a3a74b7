/*
 * Converts text between code page 1250, UTF-16 and UTF-8. Bytes from 0x80 up are read through one
 * table of 128 code points, and the way back uses a 65536-entry array filled from that same table,
 * so the two directions agree. The UTF-8 functions pass through a single UTF-16 unit per
 * character, while the received-text function reads the reverse array directly and writes into the
 * caller's buffer.
 */
#include "cp1250.h"

#include <algorithm>
#include <array>

namespace celloblip {

namespace {

// Upper half of the published code page; 0x00-0x7F are ASCII.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, // 0x98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, // 0xA0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, // 0xA8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // 0xB0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, // 0xB8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // 0xC0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, // 0xC8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // 0xD0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, // 0xD8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // 0xE0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, // 0xE8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // 0xF0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, // 0xF8
};

// Reverse lookup built once: a UTF-16 unit -> byte, "?" when unmapped.
struct ReverseTable {
    // One entry for every char16_t value, so a lookup needs no bounds check; the price is 64 KB.
    std::array<unsigned char, 0x10000> bytes{};
    constexpr ReverseTable() {
        // The "?" fill has to come first, because the two loops after it overwrite the units that
        // do have a byte.
        for (auto& b : bytes)
            b = '?';
        for (int i = 0; i < 128; ++i)
            bytes[i] = static_cast<unsigned char>(i);
        // For example kUpperHalf[0] is 0x20AC, so bytes[0x20AC] becomes 0x80.
        for (int i = 0; i < 128; ++i)
            bytes[kUpperHalf[i]] = static_cast<unsigned char>(0x80 + i);
    }
};

const ReverseTable& Reverse() {
    // C++ initialises a function-local static once even when threads race here, and the returned
    // reference stays valid until the program ends.
    static const ReverseTable table;
    return table;
}

} // namespace

char16_t Cp1250ToUnicode(unsigned char byte) {
    // 0x8A reads kUpperHalf[10], which is 0x0160.
    return byte < 0x80 ? char16_t(byte) : kUpperHalf[byte - 0x80];
}

char UnicodeToCp1250(char16_t unit) {
    return static_cast<char>(Reverse().bytes[unit]);
}

std::u16string Cp1250ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(Cp1250ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf16ToCp1250(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t u : text)
        out.push_back(UnicodeToCp1250(u));
    return out;
}

void ReceivedTextToCp1250(std::u16string_view text, std::string& out) {
    const ReverseTable& table = Reverse();
    const std::size_t n = text.size();
    // Each unit yields at most one byte, so n is the upper bound and the pointer writes below need
    // no checks; the final resize cuts what surrogate pairs saved.
    out.resize(n);
    char* const begin = out.data();
    char* to = begin;
    std::size_t i = 0;
    while (i < n) {
        // Eight units of ASCII are the same bytes; otherwise the next eight
        // go one by one before the next try, so a text full of letters
        // outside ASCII pays one test per eight.
        if (i + 8 <= n) {
            unsigned any = 0;
            for (std::size_t k = 0; k < 8; ++k)
                any |= text[i + k];
            // The OR keeps a bit set by even one of the eight units, so this mask is zero only
            // when all are below 0x80.
            if ((any & 0xFF80) == 0) {
                for (std::size_t k = 0; k < 8; ++k)
                    to[k] = static_cast<char>(text[i + k]);
                to += 8;
                i += 8;
                continue;
            }
        }
        // Skipping a low surrogate can carry i one past stop, but not past n, since the skip
        // requires i + 1 < n.
        for (const std::size_t stop = std::min(n, i + 8); i < stop; ++i) {
            // Taken before the skip, so a pair is looked up by its high surrogate, which has no
            // byte and gives "?".
            const char16_t unit = text[i];
            // A high surrogate gives the one "?" of its pair.
            if ((unit & 0xFC00) == 0xD800 && i + 1 < n && (text[i + 1] & 0xFC00) == 0xDC00) ++i;
            *to++ = static_cast<char>(table.bytes[unit]);
        }
    }
    out.resize(static_cast<std::size_t>(to - begin));
}

std::string Utf8ToCp1250(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Number of continuation bytes the lead asks for; -1 covers stray continuation bytes and
        // leads of longer sequences.
        const int extra = lead < 0x80             ? 0
                          : (lead & 0xE0) == 0xC0 ? 1
                          : (lead & 0xF0) == 0xE0 ? 2
                                                  : -1;
        // With i = 4 and extra = 2 the text must hold at least 7 bytes. A cut or bad sequence
        // costs one byte only, so decoding resumes at the very next byte.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= utf8.size()) {
            out.push_back('?');
            ++i;
            continue;
        }
        // Only the payload bits of the lead are kept: C5 A0 gives 0x05, then 0x05 << 6 | 0x20 =
        // 0x160, which becomes byte 0x8A.
        char32_t cp = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : (lead & 0x0F);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        // Three bytes carry at most 4 + 6 + 6 = 16 bits, so the cast loses nothing.
        out.push_back(UnicodeToCp1250(static_cast<char16_t>(cp)));
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string Cp1250ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        // The table holds 16-bit code points and no surrogates, so three bytes are enough: 0x80 is
        // U+20AC and comes out as E2 82 AC.
        const char16_t u = Cp1250ToUnicode(static_cast<unsigned char>(c));
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

} // namespace celloblip
