#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// SMS character sets (3GPP TS 23.038) and the hex forms in which user data
// travels to and from the modem in PDU mode, plus two text clean-ups. Every
// hex string produced here uses upper-case digits. A "septet string" holds one
// GSM septet (0-127, the position in the GSM tables) per char.
namespace celloblip {

// Data codings of SMS user data. smsCodingAuto lets ChooseCoding decide.
enum TSmsCoding : int {
    smsCoding7Bit = 0,
    smsCoding8Bit = 1,
    smsCodingUCS2 = 2,
    smsCodingAuto = 3,
};

// Septet that introduces a character of the extension table.
inline constexpr char kGsmEscape = 0x1B;

// Position 0-127 of the unit in the GSM default alphabet, or -1.
int GsmBasicIndex(char16_t unit);

// Entry of the GSM default alphabet for a septet (0-127).
char16_t GsmBasicChar(unsigned septet);

// True for the ten supported characters of the extension table.
bool IsGsmExtension(char16_t unit);

// True when the unit can be written in the 7-bit coding.
bool IsGsmChar(char16_t unit);

// The extension-table character for the septet after an escape, or 0 when the
// septet is none of the ten.
char16_t GsmExtensionChar(unsigned septet);

// Text to septets: extension characters become an escape and their septet;
// a character in neither table becomes escape + 0x3F.
std::string GsmEncodeText(std::u16string_view text);

// Number of septets GsmEncodeText gives (extension characters count two).
int GsmSeptetCount(std::u16string_view text);

// Packs septets least significant bit first (TS 23.038 6.1.2.1) into hex.
std::string GsmPackSeptets(std::string_view septets);

// Unpacks `count` septets from packed octets, starting with septet `first`,
// least significant bit first (TS 23.038 6.1.2.1), one per char into
// `septets`. `octets` holds every octet they touch: ceil(7 (first + count) / 8).
// The one septet unpacker: every 7-bit reader goes through it.
void GsmUnpackOctets(const uint8_t* octets, size_t first, size_t count, char* septets);

// Unpacks hex into septets. Stops without error at the first pair that does
// not start with 0-9 or A-F; a final zero septet that completes a group of
// eight is dropped, as it cannot be told from fill bits.
std::string GsmUnpackSeptets(std::string_view hex);

// Unpacked septets (one per byte, as a modem writes text in its "GSM"
// character set) to text; escape + an unknown septet gives "?".
std::u16string GsmDecodeText(std::string_view septets);

// GsmEncodeText, then GsmPackSeptets.
std::string GsmHexEncode(std::u16string_view text);

// Packed septets to text. Escape + escape gives a space, escape + an unknown
// septet "?"; a run of two or more zero septets at the end (or before
// escape + 0x0A) gives a single U+0000 instead of "@"s.
std::u16string GsmHexDecode(std::string_view hex);

// One octet per unit. Throws EncodeError("Unable to use 8bit encoding!") for a
// unit above U+00FF.
std::string Latin1HexEncode(std::u16string_view text);

// One unit per hex pair (an odd length is padded with "0"). Throws
// ConvertError for digits that are not hex.
std::u16string Latin1HexDecode(std::string_view hex);

// Four hex digits per unit, big-endian.
std::string Ucs2HexEncode(std::u16string_view text);

// Big-endian units (padded with "0" to whole units); the text ends before the
// first surrogate unit. Throws ConvertError for digits that are not hex.
std::u16string Ucs2HexDecode(std::string_view hex);

// True when the GSM 7-bit alphabet (default table and extension table) holds
// every unit of the text.
bool FitsGsm7Bit(std::u16string_view text);

// 7-bit when every unit is a GSM character, else 8-bit when every unit is at
// most U+00FF, else UCS-2.
TSmsCoding ChooseCoding(std::u16string_view text);

// Replaces the eighteen Polish letters (code page 1250) by their plain forms.
std::string FoldPolishLetters(std::string_view text);

// Every CR LF, LF CR, lone CR and lone LF becomes CR LF.
std::string NormalizeLineBreaks(std::string_view text);
std::u16string NormalizeLineBreaks(std::u16string_view text);

// A received text as the engine's 8-bit code page holds it (characters it
// lacks become "?"), with normalised line breaks, in 16 bits again: the same
// as Cp1250ToUtf16(NormalizeLineBreaks(Utf16ToCp1250(text))).
std::u16string NormalizeReceivedText(std::u16string_view text);

} // namespace celloblip
