#pragma once

#include <string>
#include <string_view>

// UTF-8 to and from 16-bit text, for scripts that speak UTF-8 while the
// engine's texts are 16-bit: characters outside the BMP (emoji) become
// surrogate pairs and back.
namespace celloblip {

// Malformed or overlong sequences, encoded surrogates and code points past
// U+10FFFF each become one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace celloblip
