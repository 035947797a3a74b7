/*
 * Converts UTF-16 text to and from the hex user data of SMS in the 7-bit, 8-bit and UCS-2 codings,
 * and cleans up text. The 7-bit way has two stages: characters become septets, one per char,
 * through the GSM tables, and the septets are then packed into octets written as hex; decoding
 * runs the stages backwards. ChooseCoding tells which coding can hold a text. The functions share
 * only constant tables, some of them built at compile time, so calls do not depend on each other.
 */
#include "charsets.h"

#include "codec_errors.h"
#include "cp1250.h"
#include "hex_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace celloblip {

namespace {

// TS 23.038 6.2.1 default alphabet; 0x1B is the escape and holds U+001B.
constexpr std::array<char16_t, 128> kGsmBasic = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, // 0x00
    0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5, // 0x08
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8, // 0x10
    0x03A3, 0x0398, 0x039E, 0x001B, 0x00C6, 0x00E6, 0x00DF, 0x00C9, // 0x18
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027, // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 0x38
    0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, // 0x48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 0x50
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7, // 0x58
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, // 0x68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 0x70
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0, // 0x78
};

// Pairs a character with the septet that follows the escape: U+20AC is written as 0x1B 0x65.
struct GsmExtension {
    char16_t unit;
    uint8_t septet;
};

// The supported part of the TS 23.038 6.2.1.1 extension table.
constexpr std::array<GsmExtension, 10> kGsmExtensions = {{
    {0x000C, 0x0A},
    {0x005E, 0x14},
    {0x007B, 0x28},
    {0x007D, 0x29},
    {0x005C, 0x2F},
    {0x005B, 0x3C},
    {0x007E, 0x3D},
    {0x005D, 0x3E},
    {0x007C, 0x40},
    {0x20AC, 0x65},
}};

// Septet after an escape for the unit, or -1.
int GsmExtensionSeptet(char16_t unit) {
    for (const auto& e : kGsmExtensions)
        if (e.unit == unit) return e.septet;
    return -1;
}

// Reverse of the basic table for U+0000-U+00FF (the Greek capitals are
// looked up in the table itself); -1 where there is none.
struct Latin1ToGsm {
    // The indices end at 127, so int8_t holds them and leaves -1 free for "none".
    std::array<int8_t, 256> index{};
    constexpr Latin1ToGsm() {
        for (auto& i : index)
            i = -1;
        for (int s = 127; s >= 0; --s)
            if (kGsmBasic[s] < 0x100) index[kGsmBasic[s]] = static_cast<int8_t>(s);
    }
};
constexpr Latin1ToGsm kLatin1ToGsm;

// The Greek capitals are the table's only entries above U+00FF.
constexpr char16_t kFirstGreek = 0x0393;
constexpr char16_t kLastGreek = 0x03A9;

constexpr char16_t kSpace = 0x0020;
constexpr char16_t kQuestion = 0x003F;
constexpr char16_t kAt = 0x0040;
constexpr unsigned kFormFeedSeptet = 0x0A;

// The Polish letters in code page 1250 and their plain forms, by position.
constexpr std::string_view kPolishLetters =
    "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\xAF\x8F\xB9\xE6\xEA\xB3\xF1\xF3\x9C\xBF\x9F";
constexpr std::string_view kPlainLetters = "ACELNOSZZacelnoszz";

// Starts as the identity map, then the eighteen letters are overwritten. The two strings must stay
// equally long and in the same order, as position alone links a letter to its plain form: 0xA5
// gives "A".
struct FoldTable {
    std::array<char, 256> to{};
    constexpr FoldTable() {
        for (int b = 0; b < 256; ++b)
            to[b] = static_cast<char>(b);
        for (size_t i = 0; i < kPolishLetters.size(); ++i)
            to[static_cast<unsigned char>(kPolishLetters[i])] = kPlainLetters[i];
    }
};
constexpr FoldTable kFold;

// Pads on the right with "0" up to a multiple of padTo, which must be even because digits are read
// in pairs. With padTo 4, "00410" becomes "00410000".
std::string HexToOctets(std::string_view hex, size_t padTo) {
    std::string padded(hex);
    while (padded.size() % padTo != 0)
        padded.push_back('0');
    std::string octets;
    octets.reserve(padded.size() / 2);
    for (size_t i = 0; i < padded.size(); i += 2)
        octets.push_back(static_cast<char>(HexOctet(std::string_view(padded).substr(i, 2))));
    return octets;
}

// Copies the text through `map`, turning every CR LF, LF CR, lone CR and lone
// LF into CR LF.
template <typename Char, typename Map>
std::basic_string<Char> NormalizeBreaks(std::basic_string_view<Char> text, Map map) {
    // Twice the input is the worst case, a text made only of lone breaks; the surplus is cut off
    // at the end.
    std::basic_string<Char> out(2 * text.size(), Char(0));
    size_t o = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const Char c = text[i];
        if (c != Char('\r') && c != Char('\n')) {
            out[o++] = map(c);
            continue;
        }
        out[o++] = Char('\r');
        out[o++] = Char('\n');
        const Char pair = c == Char('\r') ? Char('\n') : Char('\r');
        // Only the opposite character joins the break. CR CR LF therefore gives two breaks: the
        // first CR stands alone and the second takes the LF.
        if (i + 1 < text.size() && text[i + 1] == pair) ++i;
    }
    out.resize(o);
    return out;
}

bool IsSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

} // namespace

int GsmBasicIndex(char16_t unit) {
    if (unit < 0x100) return kLatin1ToGsm.index[unit];
    // Cheap rejection before the scan. A unit inside the range may still be missing from the
    // table: U+0394 gives 16, U+0395 gives -1.
    if (unit < kFirstGreek || unit > kLastGreek) return -1;
    for (int s = 0; s < 128; ++s)
        if (kGsmBasic[s] == unit) return s;
    return -1;
}

char16_t GsmBasicChar(unsigned septet) {
    return kGsmBasic[septet & 0x7F];
}

bool IsGsmExtension(char16_t unit) {
    return GsmExtensionSeptet(unit) >= 0;
}

bool IsGsmChar(char16_t unit) {
    return GsmBasicIndex(unit) >= 0 || IsGsmExtension(unit);
}

char16_t GsmExtensionChar(unsigned septet) {
    for (const auto& e : kGsmExtensions)
        if (e.septet == septet) return e.unit;
    return 0;
}

std::string GsmEncodeText(std::u16string_view text) {
    std::string septets;
    septets.reserve(text.size());
    for (char16_t unit : text) {
        const int basic = GsmBasicIndex(unit);
        if (basic >= 0) {
            septets.push_back(static_cast<char>(basic));
            continue;
        }
        const int ext = GsmExtensionSeptet(unit);
        septets.push_back(kGsmEscape);
        // No supported extension has septet 0x3F, so the decoders here turn this pair into "?".
        septets.push_back(static_cast<char>(ext >= 0 ? ext : 0x3F));
    }
    return septets;
}

int GsmSeptetCount(std::u16string_view text) {
    int count = 0;
    // Everything outside the basic table counts two, unsupported characters included, because
    // GsmEncodeText writes an escape pair for them as well.
    for (char16_t unit : text)
        count += GsmBasicIndex(unit) >= 0 ? 1 : 2;
    return count;
}

// Each octet takes what is left of one septet and fills its top with the lowest bits of the next,
// one bit more each time. "he" is 0x68 0x65: the first octet is 0x68 plus the low bit of 0x65 as
// bit 7, 0xE8, and the second is 0x65 >> 1, 0x32, giving "E832". Eight septets fill seven octets.
std::string GsmPackSeptets(std::string_view septets) {
    std::string hex;
    hex.reserve((septets.size() * 7 + 7) / 8 * 2);
    unsigned shift = 0;
    for (size_t j = 0; j < septets.size(); ++j) {
        if (shift == 7) {
            // This septet's bits went into the previous octet.
            shift = 0;
            continue;
        }
        const unsigned current = static_cast<unsigned char>(septets[j]) & 0x7F;
        // Past the last septet the fill bits are zero.
        const unsigned next =
            j + 1 < septets.size() ? static_cast<unsigned char>(septets[j + 1]) & 0x7F : 0;
        // The mask keeps shift + 1 bits. At shift 6 that is the whole next septet, which is why
        // the loop then skips one.
        AppendHex2(hex,
                   ((current >> shift) | ((next & ((2u << shift) - 1)) << (7 - shift))) & 0xFF);
        ++shift;
    }
    return hex;
}

void GsmUnpackOctets(const uint8_t* octets, size_t first, size_t count, char* septets) {
    // Septet s takes bits 7s to 7s + 6, least significant first.
    const auto septetAt = [octets](size_t s) {
        const size_t bit = 7 * s;
        const unsigned shift = bit % 8;
        unsigned value = octets[bit / 8] >> shift;
        // With a shift of 0 or 1 the septet lies wholly inside one octet. Reading the next one
        // regardless could run past the end: septet 7 starts at bit 49 and ends with octet 6.
        if (shift > 1) value |= static_cast<unsigned>(octets[bit / 8 + 1]) << (8 - shift);
        return static_cast<char>(value & 0x7F);
    };
    size_t s = first;
    const size_t end = first + count;
    char* out = septets;
    // Single septets up to a multiple of eight, so that the groups below start on an octet
    // boundary. For first 7 and count 10, septet 7 is read here, 8 to 15 as a group and 16 by the
    // last loop.
    while (s < end && s % 8 != 0)
        *out++ = septetAt(s++);
    // Whole groups: seven octets hold eight septets.
    for (; s + 8 <= end; s += 8) {
        // Septet 8 starts at octet 7, septet 16 at octet 14.
        const uint8_t* group = octets + s / 8 * 7;
        uint64_t bits = 0;
        for (unsigned k = 0; k < 7; ++k)
            bits |= static_cast<uint64_t>(group[k]) << (8 * k);
        for (unsigned k = 0; k < 8; ++k)
            out[k] = static_cast<char>((bits >> (7 * k)) & 0x7F);
        out += 8;
    }
    while (s < end)
        *out++ = septetAt(s++);
}

std::string GsmUnpackSeptets(std::string_view hex) {
    // The octet count is half the length rounded half to even.
    size_t count = hex.size() / 2;
    // Five digits make two octets and the last digit is ignored; seven digits make four, the last
    // from a single digit.
    if (hex.size() % 2 != 0 && count % 2 != 0) ++count;
    // Octets up to the first that does not start with an upper-case digit; a
    // second digit that is missing or not one leaves the first one's value.
    std::vector<uint8_t> octets;
    octets.reserve(count);
    for (size_t idx = 0; idx < count && IsUpperHexDigit(hex[2 * idx]); ++idx) {
        const size_t pos = 2 * idx;
        unsigned octet = static_cast<unsigned>(HexDigitValue(hex[pos]));
        if (pos + 1 < hex.size() && IsUpperHexDigit(hex[pos + 1]))
            octet = octet * 16 + static_cast<unsigned>(HexDigitValue(hex[pos + 1]));
        octets.push_back(static_cast<uint8_t>(octet));
    }
    const size_t n = octets.size();
    // Only whole septets are taken: six octets give six and the six bits left over are dropped,
    // seven octets give eight.
    std::string septets(n * 8 / 7, '\0');
    GsmUnpackOctets(octets.data(), 0, septets.size(), septets.data());
    // A zero eighth septet ending the whole input is fill.
    if (n == count && n > 0 && n % 7 == 0 && septets.back() == 0) septets.pop_back();
    return septets;
}

std::string GsmHexEncode(std::u16string_view text) {
    return GsmPackSeptets(GsmEncodeText(text));
}

std::u16string GsmDecodeText(std::string_view septets) {
    std::u16string text;
    text.reserve(septets.size());
    for (size_t j = 0; j < septets.size(); ++j) {
        const unsigned v = static_cast<unsigned char>(septets[j]) & 0x7F;
        // An escape that ends the input has nothing to introduce; it falls through to the basic
        // table and comes out as U+001B.
        if (v == static_cast<unsigned>(kGsmEscape) && j + 1 < septets.size()) {
            const char16_t ext = GsmExtensionChar(static_cast<unsigned char>(septets[++j]) & 0x7F);
            text.push_back(ext != 0 ? ext : kQuestion);
            continue;
        }
        text.push_back(GsmBasicChar(v));
    }
    return text;
}

std::u16string GsmHexDecode(std::string_view hex) {
    const std::string septets = GsmUnpackSeptets(hex);
    const size_t n = septets.size();
    // n units are enough, as no step below writes more units than it reads septets.
    std::u16string text(n, u'\0');
    size_t out = 0;
    size_t j = 0;
    while (j < n) {
        const unsigned v = static_cast<unsigned char>(septets[j]);
        if (v == static_cast<unsigned>(kGsmEscape)) {
            // Unlike in GsmDecodeText, an escape at the very end is dropped.
            if (j + 1 >= n) break;
            const unsigned next = static_cast<unsigned char>(septets[j + 1]);
            const char16_t ext = GsmExtensionChar(next);
            // Escape is tested first, because it is not in the extension table and would otherwise
            // give "?".
            text[out++] = next == static_cast<unsigned>(kGsmEscape) ? kSpace
                          : ext != 0                                ? ext
                                                                    : kQuestion;
            j += 2;
            continue;
        }
        if (v == 0) {
            size_t end = j;
            while (end < n && septets[end] == 0)
                ++end;
            // Zero fill at the end (or before a form feed) is one NUL, not "@"s.
            const bool atEnd = end == n;
            const bool beforeFormFeed = end + 1 < n && septets[end] == kGsmEscape &&
                                        static_cast<unsigned>(septets[end + 1]) == kFormFeedSeptet;
            // A single zero stays "@" wherever it stands, and so does each zero of a run in the
            // middle of the text.
            if (end - j >= 2 && (atEnd || beforeFormFeed)) {
                text[out++] = u'\0';
            } else {
                for (size_t z = j; z < end; ++z)
                    text[out++] = kAt;
            }
            j = end;
            continue;
        }
        text[out++] = GsmBasicChar(v);
        ++j;
    }
    text.resize(out);
    return text;
}

std::string Latin1HexEncode(std::u16string_view text) {
    std::string hex;
    hex.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // Checked unit by unit while encoding; the exception discards what was built so far, so
        // the caller gets no partial hex.
        if (unit > 0xFF) throw EncodeError("Unable to use 8bit encoding!");
        AppendHex2(hex, unit);
    }
    return hex;
}

std::u16string Latin1HexDecode(std::string_view hex) {
    const std::string octets = HexToOctets(hex, 2);
    std::u16string text;
    text.reserve(octets.size());
    // Through unsigned char, since a signed char would turn octet 0xE9 into U+FFE9.
    for (char o : octets)
        text.push_back(static_cast<unsigned char>(o));
    return text;
}

std::string Ucs2HexEncode(std::u16string_view text) {
    std::string hex;
    hex.reserve(text.size() * 4);
    // High octet first: U+20AC becomes "20AC". Surrogates are not checked here, so a pair goes out
    // as eight digits, whereas Ucs2HexDecode ends its text in front of one.
    for (char16_t unit : text) {
        AppendHex2(hex, unit >> 8);
        AppendHex2(hex, unit & 0xFF);
    }
    return hex;
}

std::u16string Ucs2HexDecode(std::string_view hex) {
    // The whole input is converted before the units are looked at, so a bad digit throws even when
    // it stands behind a surrogate.
    const std::string octets = HexToOctets(hex, 4);
    std::u16string text;
    text.reserve(octets.size() / 2);
    for (size_t i = 0; i + 1 < octets.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>((static_cast<unsigned char>(octets[i]) << 8) |
                                                    static_cast<unsigned char>(octets[i + 1]));
        if (IsSurrogate(unit)) break;
        text.push_back(unit);
    }
    return text;
}

// Both flags are needed, as neither set contains the other: U+03A9 is GSM but above U+00FF, U+00EA
// the reverse. A text with U+00EA and U+20AC fits neither and becomes UCS-2. An empty text gives
// 7-bit.
TSmsCoding ChooseCoding(std::u16string_view text) {
    bool allGsm = true;
    bool allLatin1 = true;
    for (char16_t unit : text) {
        allGsm = allGsm && IsGsmChar(unit);
        allLatin1 = allLatin1 && unit <= 0xFF;
    }
    return allGsm ? smsCoding7Bit : allLatin1 ? smsCoding8Bit : smsCodingUCS2;
}

std::string FoldPolishLetters(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = kFold.to[static_cast<unsigned char>(c)];
    return out;
}

bool FitsGsm7Bit(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), IsGsmChar);
}

std::string NormalizeLineBreaks(std::string_view text) {
    return NormalizeBreaks<char>(text, [](char c) { return c; });
}

std::u16string NormalizeLineBreaks(std::u16string_view text) {
    return NormalizeBreaks<char16_t>(text, [](char16_t unit) { return unit; });
}

std::u16string NormalizeReceivedText(std::u16string_view text) {
    return NormalizeBreaks<char16_t>(text, [](char16_t unit) {
        // Units below 0x80 are the same in code page 1250 and skip the round trip. The others go
        // there and back, which replaces the characters the page lacks.
        return unit < 0x80 ? unit
                           : Cp1250ToUnicode(static_cast<unsigned char>(UnicodeToCp1250(unit)));
    });
}

} // namespace celloblip
