#pragma once

#include <optional>
#include <string>

// The component's text cipher for "secret" SMS. It hides a text from a casual
// reader; it is not encryption: anyone with this code reads it, since the PIN
// travels inside the enciphered text.
//
// Output uses only letters and digits, which the GSM 7-bit alphabet carries
// one septet each. Layout: the four PIN characters (hex of their code page
// 1250 bytes, 8 digits), then every text byte as two letters from a table
// rotated by a key stream derived from the PIN.
namespace celloblip {

/// Enciphers code page 1250 text with a PIN of up to four characters.
std::string TextCipher(const std::string& text, const std::string& pin);
/// Deciphers; no key is needed. Nothing for malformed input.
std::optional<std::string> TextDecipher(const std::string& enciphered);

} // namespace celloblip
