#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Small helpers for the hex strings and 1-based positions the PDU codecs work
// with. Reads never go past the end of the text: a range that does, is cut.
namespace celloblip {

namespace detail {
// Hex digit values by byte: 0-15, or -1; lower-case letters are marked with
// 16 added so that upper-case-only readers can tell them apart.
struct HexTable {
    std::array<int8_t, 256> value{};
    constexpr HexTable() {
        for (auto& v : value)
            v = -1;
        for (int d = 0; d < 10; ++d)
            value['0' + d] = static_cast<int8_t>(d);
        for (int d = 0; d < 6; ++d) {
            value['A' + d] = static_cast<int8_t>(10 + d);
            value['a' + d] = static_cast<int8_t>(26 + d);
        }
    }
};
inline constexpr HexTable kHexTable;
} // namespace detail

// Value of one hex digit in either letter case, or -1.
inline int HexDigitValue(char c) {
    const int v = detail::kHexTable.value[static_cast<unsigned char>(c)];
    return v >= 16 ? v - 16 : v;
}

// True for 0-9 and upper-case A-F only.
inline bool IsUpperHexDigit(char c) {
    const int v = detail::kHexTable.value[static_cast<unsigned char>(c)];
    return v >= 0 && v < 16;
}

// Appends the value 0-255 as two upper-case hex digits.
void AppendHex2(std::string& out, unsigned value);

// The value as at least two upper-case hex digits ("%.2X").
std::string Hex2(unsigned value);

// The characters from 1-based position `pos`, at most `count` of them; a range
// outside the text gives fewer characters or none.
std::string_view CopyAt(std::string_view text, long pos, long count);

// The octet written by the (at most two) hex digits at 1-based position
// `pos`. Throws ConvertError when there are none or they are not hex.
unsigned OctetAt(std::string_view hex, long pos);

// The text as a hex number of one or two digits; throws ConvertError.
unsigned HexOctet(std::string_view digits);

} // namespace celloblip
