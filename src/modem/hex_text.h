#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small helpers for the hex strings and 1-based positions the PDU codecs work
// with. Reads never go past the end of the text: a range that does, is cut.
namespace celloblip {

// Value of one hex digit in either letter case, or -1.
int HexDigitValue(char c);

// True for 0-9 and upper-case A-F only.
bool IsUpperHexDigit(char c);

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
