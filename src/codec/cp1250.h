#pragma once

#include <string>
#include <string_view>

// Code page 1250 (Central European, the program's 8-bit text) to and from
// UTF-16. The five bytes the code page leaves undefined map to the code point
// of the same value, so every byte survives a round trip.
namespace celloblip {

char16_t Cp1250ToUnicode(unsigned char byte);

// The byte for a UTF-16 code unit, or '?' when the code page has none.
char UnicodeToCp1250(char16_t unit);

std::u16string Cp1250ToUtf16(std::string_view text);
std::string Utf16ToCp1250(std::u16string_view text);

// A received SMS text in code page 1250, written into `out` (its buffer
// reused): characters the code page lacks become "?", and a character
// outside the BMP (a surrogate pair) one "?", as a phone shows one symbol.
void ReceivedTextToCp1250(std::u16string_view text, std::string& out);

// UTF-8 (source literals, files, the terminal) to and from code page 1250.
// Malformed UTF-8 sequences become '?'.
std::string Utf8ToCp1250(std::string_view utf8);
std::string Cp1250ToUtf8(std::string_view text);

} // namespace celloblip
