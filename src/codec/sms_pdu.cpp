#include "sms_pdu.h"

#include "codec_errors.h"
#include "cp1250.h"
#include "hex_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace celloblip {

namespace {

// TS 23.040 9.1.2.5: an address field holds at most 12 octets.
constexpr size_t kMaxAddressDigits = 20;

constexpr long kToEnd = std::numeric_limits<long>::max() / 2;

// TP-VP 0xAD: relative validity of 7 days.
constexpr std::string_view kValidityPeriod = "AD";
constexpr std::u16string_view kDecodingError16 = u"(Decoding Error)";
constexpr std::u16string_view kUnknownCoding16 = u"(Uwaga: Nieznany schemat kodowania)";

std::mutex gHookMutex;
PduMessageHook gHook;

void ReportPduMessage(const std::string& message) {
    PduMessageHook hook;
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        hook = gHook;
    }
    if (hook) hook(message);
}

std::string DropFinalF(std::string text) {
    if (!text.empty() && text.back() == 'F') text.pop_back();
    return text;
}

// Septets of a 7-bit header: the header octets and their fill bits,
// ceil(8 (h + 1) / 7) for a UDHL of h.
unsigned HeaderSeptets(unsigned udhl) {
    return udhl + udhl / 7 + 2;
}

// Decimal value of one or two digits; throws ConvertError.
int DecimalField(std::string_view digits) {
    if (digits.empty() || digits.size() > 2 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw ConvertError("'" + std::string(digits) + "' is not a valid integer value");
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// A time-stamp octet: two swapped decimal semi-octets.
int SwappedDecimal(unsigned octet) {
    return static_cast<int>((octet & 0x0F) * 10 + (octet >> 4));
}

// The user data of a DELIVER read by DecodeSmsPdu: every octet to the end as
// 7-bit septets, each as its ISO 8859-1 character ("?" for the Greek
// capitals and unknown escapes; the euro sign is not read here).
std::string UnpackLatin1Text(std::string_view pdu, long from) {
    std::vector<uint8_t> octets;
    for (long pos = from; pos >= 1 && static_cast<size_t>(pos) <= pdu.size(); pos += 2)
        octets.push_back(static_cast<uint8_t>(OctetAt(pdu, pos)));
    std::string septets(octets.size() * 8 / 7, '\0');
    GsmUnpackOctets(octets.data(), 0, septets.size(), septets.data());
    std::string text;
    text.reserve(septets.size());
    for (size_t j = 0; j < septets.size(); ++j) {
        if (septets[j] == kGsmEscape) {
            const unsigned next = j + 1 < septets.size() ? septets[++j] : 0x100u;
            // Of the extension characters only the euro sign is not Latin-1.
            const char16_t ext = GsmExtensionChar(next);
            text.push_back(ext != 0 && ext <= 0xFF ? static_cast<char>(ext) : '?');
            continue;
        }
        const char16_t unit = GsmBasicChar(static_cast<unsigned>(septets[j]));
        text.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
    }
    return text;
}

// ------------------------------------------------------------------
// Received PDUs: one walk over the header (ReadPduStart, ReadMessageFields),
// one reading of the user data into 16-bit text (DecodeUserData), and the
// code page 1250 text made from that (ReceivedTextToCp1250). TSMS,
// ReceivedText16, GetConcatInfo and DecodeReceivedPdu all go through them.
// Offsets below are 0-based character offsets into hex text.

// The octet written by the two hex digits at `at` (either case), or -1.
inline int HexPair(std::string_view hex, size_t at) {
    if (at + 2 > hex.size()) return -1;
    const int high = HexDigitValue(hex[at]);
    const int low = HexDigitValue(hex[at + 1]);
    return (high | low) < 0 ? -1 : high * 16 + low;
}

// Hex digit values of either case for the user data; 0x10 marks a byte
// that is no digit, so that one OR over all of them tells whether any was.
struct NibbleTable {
    std::array<uint8_t, 256> value{};
    constexpr NibbleTable() {
        for (auto& v : value)
            v = 0x10;
        for (int d = 0; d < 10; ++d)
            value['0' + d] = static_cast<uint8_t>(d);
        for (int d = 0; d < 6; ++d) {
            value['A' + d] = static_cast<uint8_t>(10 + d);
            value['a' + d] = static_cast<uint8_t>(10 + d);
        }
    }
};
inline constexpr NibbleTable kNibbles;

// Word-at-a-time helpers for the user data (eight bytes in a 64-bit word,
// the first byte lowest: used on little-endian machines only).
constexpr uint64_t kEachByte = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline uint64_t LoadWord(const void* from) {
    uint64_t word;
    std::memcpy(&word, from, sizeof word);
    return word;
}

// The high bit of every byte of `word` (each below 0x80) in [low, high].
constexpr uint64_t BytesInRange(uint64_t word, unsigned low, unsigned high) {
    return (word + kEachByte * (0x80 - low)) & ~(word + kEachByte * (0x7F - high)) & kHighBits;
}

// Eight hex digits of either case to four octets; false when one of them is
// no digit.
inline bool HexWordToOctets(const char* hex, uint8_t* out) {
    const uint64_t word = LoadWord(hex);
    const uint64_t digit = BytesInRange(word, '0', '9');
    const uint64_t letter = BytesInRange(word | kEachByte * 0x20, 'a', 'f');
    if ((word & kHighBits) != 0 || (digit | letter) != kHighBits) return false;
    const uint64_t nibbles = (word & kEachByte * 0x0F) + (letter >> 7) * 9;
    // Each pair (high digit first) into one byte, then the bytes together.
    uint64_t octets = (nibbles << 4 | nibbles >> 8) & 0x00FF00FF00FF00FF;
    octets = (octets | octets >> 8) & 0x0000FFFF0000FFFF;
    octets = (octets | octets >> 16) & 0xFFFFFFFF;
    const auto four = static_cast<uint32_t>(octets);
    std::memcpy(out, &four, sizeof four);
    return true;
}

// True when one of the eight bytes is `value`.
constexpr bool HasByte(uint64_t word, unsigned value) {
    const uint64_t x = word ^ (kEachByte * value);
    return ((x - kEachByte) & ~x & kHighBits) != 0;
}

// User data never exceeds 255 octets: TP-UDL is one octet, and 255 septets
// take 224 octets.
constexpr size_t kMaxUserDataOctets = 255;

// Header octets of a received PDU. An unreadable one counts as 0, so that
// the rest is still tried, and is reported through the PDU message hook
// ("PDU ERROR (<field>): <PDU>") when `report` is set.
class HeaderReader {
public:
    HeaderReader(std::string_view pdu, bool report) : pdu_(pdu), report_(report) {}
    size_t Octet(size_t at, const char* field) {
        const int octet = HexPair(pdu_, at);
        if (octet >= 0) return static_cast<size_t>(octet);
        unreadable_ = true;
        if (report_)
            ReportPduMessage(std::string("PDU ERROR (") + field + "): " + std::string(pdu_));
        return 0;
    }
    bool unreadable() const { return unreadable_; }

private:
    std::string_view pdu_;
    bool report_;
    bool unreadable_ = false;
};

// Where the fields of a received PDU lie. ReadPduStart fills the first two;
// ReadMessageFields the rest, for a DELIVER or a stored SUBMIT.
struct PduLayout {
    size_t firstOctetAt = 0;
    size_t firstOctet = 0;
    bool submit = false;     // TP-MTI 01
    bool hasHeader = false;  // TP-UDHI
    size_t addressAt = 0;    // type-of-address octet of TP-OA (TP-DA)
    size_t addressChars = 0; // the digits, with an "F" filler
    size_t vpChars = 0;      // TP-VP of a SUBMIT
    int coding = 0;          // (TP-DCS >> 2) & 3, whatever the coding group
    size_t stampAt = 0;      // TP-SCTS of a DELIVER
    size_t udlAt = 0;        // TP-UDL
};

PduLayout ReadPduStart(HeaderReader& reader) {
    PduLayout layout;
    layout.firstOctetAt = 2 * reader.Octet(0, "SMSCLen") + 2;
    layout.firstOctet = reader.Octet(layout.firstOctetAt, "PDUType");
    layout.submit = (layout.firstOctet & 3) == 1;
    layout.hasHeader = (layout.firstOctet & 0x40) != 0;
    return layout;
}

void ReadMessageFields(HeaderReader& reader, PduLayout& layout) {
    if (layout.submit) {
        const size_t vpf = (layout.firstOctet >> 3) & 3;
        layout.vpChars = vpf == 2 ? 2 : vpf == 0 ? 0 : 14;
    }
    // A SUBMIT has TP-MR before its address.
    const size_t lengthAt = layout.firstOctetAt + (layout.submit ? 4 : 2);
    const size_t digits = reader.Octet(lengthAt, "SenderLen");
    layout.addressChars = digits + (digits & 1);
    layout.addressAt = lengthAt + 2;
    // Type of address, digits, TP-PID, then TP-DCS.
    const size_t dcs = reader.Octet(layout.addressAt + layout.addressChars + 4, "TPDCS");
    layout.coding = static_cast<int>((dcs >> 2) & 3);
    layout.stampAt = layout.addressAt + layout.addressChars + 6;
    // TP-DCS, then TP-VP of a SUBMIT or TP-SCTS of a DELIVER.
    layout.udlAt = layout.stampAt + (layout.submit ? layout.vpChars : 14);
}

// The layout of a DELIVER or stored SUBMIT read without reports; empty when
// a header field cannot be read.
std::optional<PduLayout> ReadMessageLayout(std::string_view pdu) {
    HeaderReader reader(pdu, false);
    PduLayout layout = ReadPduStart(reader);
    ReadMessageFields(reader, layout);
    if (reader.unreadable()) return std::nullopt;
    return layout;
}

// 16-bit text of the GSM tables and of 8-bit data, so that a septet or an
// octet becomes its character in one look-up.
struct ReceivedCharTables {
    std::array<char16_t, 128> basic{};
    std::array<char16_t, 128> extension{}; // after an escape
    // 8-bit data is read as ISO 8859-1 and kept as far as code page 1250
    // holds it, so that the 16-bit text and the 8-bit one are the same
    // message.
    std::array<char16_t, 256> octet{};
    ReceivedCharTables() {
        for (unsigned s = 0; s < 128; ++s) {
            basic[s] = GsmBasicChar(s);
            const char16_t ext = GsmExtensionChar(s);
            extension[s] = ext != 0 ? ext : u'?';
        }
        extension[static_cast<unsigned>(kGsmEscape)] = u' '; // escape + escape
        for (unsigned b = 0; b < 256; ++b)
            octet[b] = Cp1250ToUnicode(
                static_cast<unsigned char>(UnicodeToCp1250(static_cast<char16_t>(b))));
    }
};

const ReceivedCharTables& CharTables() {
    static const ReceivedCharTables tables;
    return tables;
}

// TS 23.040 9.2.3.24: the concatenation element (00 with an 8-bit
// reference, 08 with a 16-bit one) among the header's elements, each skipped
// by its own length. An element running past the header ends the search; one
// whose part number is 0 or above the total is ignored (9.2.3.24.1).
ConcatInfo FindConcatElement(std::string_view elements) {
    size_t at = 0;
    while (at + 4 <= elements.size()) {
        const int id = HexPair(elements, at);
        const int length = HexPair(elements, at + 2);
        const size_t data = at + 4;
        if (id < 0 || length < 0 || data + 2 * static_cast<size_t>(length) > elements.size()) break;
        if ((id == 0x00 && length == 3) || (id == 0x08 && length == 4)) {
            const bool wide = id == 0x08;
            const int high = wide ? HexPair(elements, data) : 0;
            const int low = HexPair(elements, wide ? data + 2 : data);
            const int total = HexPair(elements, data + (wide ? 4 : 2));
            const int sequence = HexPair(elements, data + (wide ? 6 : 4));
            if ((high | low | total | sequence) >= 0 && total >= 1 && sequence >= 1 &&
                sequence <= total)
                return {high * 256 + low, total, sequence};
        }
        at = data + 2 * static_cast<size_t>(length);
    }
    return {};
}

// Reads user data: `ud` is the hex after TP-UDL, `udl` its value, `coding`
// (TP-DCS >> 2) & 3. Fills `concat` from the header and, when `text` is
// given, the text with CR LF breaks: every character the message carries
// (surrogate pairs included), 8-bit data as code page 1250 keeps it. Returns
// false when the user data cannot be read; the text is then the
// decoding-error marker.
bool DecodeUserData(std::string_view ud, unsigned udl, int coding, bool hasHeader,
                    std::u16string* text, ConcatInfo& concat) {
    concat = {};
    const auto fail = [text] {
        if (text) text->assign(kDecodingError16);
        return false;
    };
    // Octets the text can come from: those TP-UDL names, as far as the PDU
    // holds them (a lone final digit is no octet).
    const size_t present = ud.size() / 2;
    const size_t named = coding == 0 ? (static_cast<size_t>(udl) * 7 + 7) / 8 : udl;
    const size_t octets = std::min({present, named, kMaxUserDataOctets});

    size_t headerOctets = 0;
    if (hasHeader) {
        const int udhl = HexPair(ud, 0);
        if (udhl < 0) return fail();
        headerOctets = static_cast<size_t>(udhl) + 1;
        // TS 23.040 9.2.3.24: the text starts UDHL + 1 octets in, whatever
        // the coding; a header longer than the user data leaves none to read.
        if (headerOctets > octets) return fail();
        concat = FindConcatElement(ud.substr(2, 2 * static_cast<size_t>(udhl)));
    }
    if (!text) return true;
    if (coding == 3) {
        text->assign(kUnknownCoding16);
        return true;
    }

    uint8_t bytes[kMaxUserDataOctets];
    unsigned bad = 0;
    size_t read = 0;
    if constexpr (kLittleEndian) {
        bool clean = true;
        for (; read + 4 <= octets; read += 4)
            clean &= HexWordToOctets(ud.data() + 2 * read, bytes + read);
        if (!clean) return fail();
    }
    for (; read < octets; ++read) {
        const unsigned high = kNibbles.value[static_cast<unsigned char>(ud[2 * read])];
        const unsigned low = kNibbles.value[static_cast<unsigned char>(ud[2 * read + 1])];
        bad |= high | low;
        bytes[read] = static_cast<uint8_t>(high << 4 | low);
    }
    if (bad & 0x10) return fail();

    // Written through a pointer into a buffer of the longest text possible
    // (one character per septet or octet), then cut to what was written.
    std::u16string& out = *text;
    out.resize(coding == 0 ? static_cast<size_t>(udl) : octets);
    char16_t* const begin = out.data();
    char16_t* to = begin;
    bool breaks = false;
    const ReceivedCharTables& tables = CharTables();
    if (coding == 0) {
        // 7-bit: TP-UDL counts septets, the header's included with its fill
        // bits (ceil(8 (UDHL + 1) / 7) septets).
        const size_t first = hasHeader ? HeaderSeptets(static_cast<unsigned>(headerOctets - 1)) : 0;
        if (first > udl) return fail();
        const size_t count = std::min<size_t>(udl, octets * 8 / 7);
        char septets[kMaxUserDataOctets + 1];
        size_t end = count > first ? count - first : 0;
        GsmUnpackOctets(bytes, first, end, septets);
        if (end > 0 && count % 8 == 0) {
            // The PDU ends before TP-UDL says: a zero septet that only fills
            // the last octet cannot be told from fill bits. A CR that
            // completes the last octet is padding (TS 23.038 6.1.2.3.1).
            if (septets[end - 1] == (count < udl ? 0 : 0x0D)) --end;
        }
        for (size_t s = 0; s < end; ++s) {
            const auto value = static_cast<unsigned>(septets[s]);
            if (value == static_cast<unsigned>(kGsmEscape)) {
                if (++s == end) break; // a final escape is dropped
                *to++ = tables.extension[static_cast<unsigned>(septets[s])];
                continue;
            }
            *to++ = tables.basic[value];
            breaks |= (value == 0x0A) | (value == 0x0D);
        }
    } else if (coding == 1) {
        size_t at = headerOctets;
        if constexpr (kLittleEndian) {
            // Runs of ASCII are themselves in code page 1250.
            for (; at + 8 <= octets; at += 8) {
                const uint64_t word = LoadWord(bytes + at);
                if ((word & kHighBits) != 0) break;
                breaks |= HasByte(word, '\r') || HasByte(word, '\n');
                for (size_t k = 0; k < 8; ++k)
                    to[k] = bytes[at + k];
                to += 8;
            }
        }
        for (; at < octets; ++at) {
            *to++ = tables.octet[bytes[at]];
            breaks |= (bytes[at] == '\r') | (bytes[at] == '\n');
        }
    } else {
        // UCS-2, big-endian units; an odd last octet is no unit.
        for (size_t i = headerOctets; i + 1 < octets; i += 2) {
            const char16_t unit = static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]);
            *to++ = unit;
            breaks |= (unit == u'\r') | (unit == u'\n');
        }
    }
    out.resize(static_cast<size_t>(to - begin));
    if (breaks) out = NormalizeLineBreaks(std::u16string_view(out));
    return true;
}

// TP-SCTS without its zone (12 hex digits at `at`) as written: YYMMDDhhmmss
// in swapped semi-octets, year 20YY. Empty when it is not a real date.
std::optional<TDateTime> ServiceCentreTime(std::string_view pdu, size_t at) {
    if (at + 12 > pdu.size()) return std::nullopt;
    int value[6];
    for (int i = 0; i < 6; ++i) {
        const char low = pdu[at + 2 * i];
        const char high = pdu[at + 2 * i + 1];
        if (low < '0' || low > '9' || high < '0' || high > '9') return std::nullopt;
        value[i] = (high - '0') * 10 + (low - '0');
    }
    try {
        return EncodeDate(2000 + value[0], value[1], value[2]) +
               EncodeTime(value[3], value[4], value[5], 0);
    } catch (const ConvertError&) {
        return std::nullopt;
    }
}

} // namespace

void SetPduMessageHook(PduMessageHook hook) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gHook = std::move(hook);
}

EncodeError PduEncodeError(std::string_view cause) {
    return EncodeError("Error encoding PDU: " + std::string(cause));
}

std::string SwapSemiOctets(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

std::string EncodeAddress(std::string_view number) {
    std::string_view digits = number;
    std::string_view type = "81"; // unknown type of number, ISDN numbering plan
    if (!digits.empty() && digits.front() == '+') {
        type = "91"; // international
        digits.remove_prefix(1);
    }
    for (char c : digits)
        if (c < '0' || c > '9') throw EncodeError("Invalid character in number");
    if (digits.size() > kMaxAddressDigits) throw EncodeError("Number too long");
    std::string semiOctets(digits);
    if (semiOctets.size() % 2 != 0) semiOctets.push_back('F');
    return Hex2(static_cast<unsigned>(digits.size())) + std::string(type) +
           SwapSemiOctets(semiOctets);
}

std::string DecodeAddress(std::string_view field) {
    try {
        const unsigned toa = OctetAt(field, 1);
        const std::string_view rest = CopyAt(field, 3, kToEnd);
        if ((toa & 0x50) == 0x50) return Utf16ToCp1250(GsmHexDecode(rest)); // alphanumeric
        std::string digits = DropFinalF(SwapSemiOctets(rest));
        if (!digits.empty() && ((toa >> 4) & 7) == 1) digits.insert(0, "+");
        return digits;
    } catch (const std::exception&) {
        return {};
    }
}

void TSMSD::SetText(std::u16string text) {
    Text = std::move(text);
    Coding = smsCodingAuto;
}

bool TSMSD::SetUserDataHeader(std::string header) {
    UserDataHeader = std::move(header);
    HasHeader = !UserDataHeader.empty();
    return HasHeader;
}

std::string TSMSD::BuildSubmitPdu() {
    try {
        const unsigned udhl = HasHeader ? OctetAt(UserDataHeader, 1) : 0;
        const unsigned headerOctets = HasHeader ? udhl + 1 : 0;
        const std::string destination = EncodeAddress(Number);
        const TSmsCoding coding = Coding == smsCodingAuto ? ChooseCoding(Text) : Coding;

        std::string ud;
        unsigned udl = 0;
        unsigned dcs = 0;
        switch (coding) {
        case smsCoding7Bit: {
            // Zero septets stand in for the header and its fill bits, so the
            // text starts on a septet boundary; their octets are then cut.
            std::u16string septetText = Text;
            if (HasHeader) septetText.insert(0, HeaderSeptets(udhl), u'@');
            ud = GsmHexEncode(septetText);
            udl = static_cast<unsigned>(GsmSeptetCount(septetText));
            ud.erase(0, std::min<size_t>(ud.size(), 2 * headerOctets));
            dcs = 0x00;
            break;
        }
        case smsCoding8Bit:
            ud = Latin1HexEncode(Text);
            udl = static_cast<unsigned>(ud.size() / 2) + headerOctets;
            dcs = 0x04;
            break;
        case smsCodingUCS2:
            ud = Ucs2HexEncode(Text);
            udl = static_cast<unsigned>(ud.size() / 2) + headerOctets;
            dcs = 0x08;
            break;
        default:
            throw EncodeError("Unknown data coding");
        }
        if (Flash) dcs |= 0x10; // message class 0

        unsigned firstOctet = 0x11; // SMS-SUBMIT, relative validity period
        if (StatusReport) firstOctet |= 0x20;
        if (HasHeader) firstOctet |= 0x40;
        if (ReplyPath) firstOctet |= 0x80;

        std::string tpdu;
        tpdu.reserve(32 + destination.size() + UserDataHeader.size() + ud.size());
        tpdu += Hex2(firstOctet);
        tpdu += MessageReference.empty() ? std::string("00") : MessageReference;
        tpdu += destination;
        tpdu += "00"; // TP-PID
        tpdu += Hex2(dcs);
        tpdu += kValidityPeriod;
        tpdu += Hex2(udl);
        if (HasHeader) tpdu += UserDataHeader;
        tpdu += ud;
        TpduLength = static_cast<int>(tpdu.size() / 2);
        UserDataOctets =
            static_cast<int>(((HasHeader ? UserDataHeader.size() : 0) + ud.size()) / 2);
        return "00" + tpdu; // SMSC length 0: the modem's stored centre
    } catch (const std::exception& e) {
        throw PduEncodeError(e.what());
    }
}

void TSMS::ParsePdu(std::string pdu) {
    Pdu = std::move(pdu);
    UserDataHeader.clear();
    UserDataLength = 0;
    HeaderReader reader(Pdu, true);
    PduLayout layout = ReadPduStart(reader);
    ReadMessageFields(reader, layout);
    SmscLength = static_cast<int>(layout.firstOctetAt) - 2;
    TpduLength = (static_cast<int>(Pdu.size()) - SmscLength) / 2 - 1;
    FirstOctetPos = static_cast<int>(layout.firstOctetAt) + 1;
    IsSubmit = layout.submit;
    HasHeader = layout.hasHeader;
    VpLength = static_cast<int>(layout.vpChars);
    AddressPos = static_cast<int>(layout.addressAt) + 1;
    AddressLength = static_cast<int>(layout.addressChars);
    SecondOctet = std::string(CopyAt(Pdu, FirstOctetPos + 2, 2));
    Coding = layout.coding;
}

std::string TSMS::GetSender() const {
    return DecodeAddress(CopyAt(Pdu, AddressPos, AddressLength + 2));
}

std::u16string TSMS::GetText() {
    const long udlPos = FirstOctetPos + AddressLength + VpLength + (IsSubmit ? 12 : 24);
    const long udPos = udlPos + 2;
    if (HasHeader) {
        const int udhl = HexPair(Pdu, static_cast<size_t>(udPos - 1));
        if (udhl >= 0) {
            const long headerChars = 2 * static_cast<long>(udhl) + 2;
            UserDataHeader = std::string(CopyAt(Pdu, udPos, headerChars));
        }
    }
    const int udl = HexPair(Pdu, static_cast<size_t>(udlPos - 1));
    if (udl < 0) return std::u16string(kDecodingError16);
    UserDataLength = udl;
    std::u16string text;
    ConcatInfo concat;
    DecodeUserData(CopyAt(Pdu, udPos, kToEnd), static_cast<unsigned>(udl), Coding, HasHeader, &text,
                   concat);
    // The header is read: callers that look at the PDU again see zeros there.
    if (!UserDataHeader.empty()) {
        const size_t from = static_cast<size_t>(udPos - 1);
        const size_t to = std::min(Pdu.size(), from + UserDataHeader.size());
        for (size_t i = from; i < to; ++i)
            Pdu[i] = '0';
    }
    // What code page 1250 keeps of it, as the engine's 8-bit text.
    std::string narrow;
    ReceivedTextToCp1250(text, narrow);
    return Cp1250ToUtf16(narrow);
}

TDateTime TSMS::GetTimeStamp() const {
    if (IsSubmit) return 0;
    // TP-SCTS without its time-zone octet, as YYMMDDhhmmss.
    const std::string stamp = SwapSemiOctets(CopyAt(Pdu, FirstOctetPos + AddressLength + 10, 12));
    const auto field = [&stamp](long pos) { return DecimalField(CopyAt(stamp, pos, 2)); };
    const int year = field(1), month = field(3), day = field(5);
    const int hour = field(7), minute = field(9), second = field(11);
    return EncodeDate(2000 + year, month, day) + EncodeTime(hour, minute, second, 0);
}

std::optional<std::u16string> ReceivedText16(std::string_view pdu) {
    const std::optional<PduLayout> layout = ReadMessageLayout(pdu);
    if (!layout || (layout->coding != 0 && layout->coding != 2)) return std::nullopt;
    const int udl = HexPair(pdu, layout->udlAt);
    if (udl < 0) return std::nullopt;
    std::u16string text;
    ConcatInfo concat;
    if (!DecodeUserData(pdu.substr(std::min(pdu.size(), layout->udlAt + 2)),
                        static_cast<unsigned>(udl), layout->coding, layout->hasHeader, &text,
                        concat))
        return std::nullopt;
    return text;
}

ConcatInfo GetConcatInfo(std::string_view pdu) {
    ConcatInfo info;
    const std::optional<PduLayout> layout = ReadMessageLayout(pdu);
    if (!layout || !layout->hasHeader) return info;
    const int udl = HexPair(pdu, layout->udlAt);
    if (udl < 0) return info;
    DecodeUserData(pdu.substr(std::min(pdu.size(), layout->udlAt + 2)), static_cast<unsigned>(udl),
                   layout->coding, true, nullptr, info);
    return info;
}

void DecodeSmsPdu(bool incoming, std::string_view pdu, TSmsPdu& record) {
    const unsigned smscOctets = OctetAt(pdu, 1);
    if (smscOctets > 0)
        record.Smsc = DropFinalF(SwapSemiOctets(CopyAt(pdu, 5, 2 * long(smscOctets) - 2)));
    long p = 2 * static_cast<long>(smscOctets) + 3;
    record.FirstOctet = static_cast<uint8_t>(OctetAt(pdu, p));
    p += 2;

    switch (record.FirstOctet & 3) {
    case 0:
        if (!incoming) {
            record.Kind = pkDeliverReport;
            record.MessageReference = static_cast<uint8_t>(OctetAt(pdu, p));
            return;
        }
        record.Kind = pkDeliver;
        break;
    case 1:
        if (incoming) {
            record.Kind = pkSubmitReport;
            record.MessageReference = static_cast<uint8_t>(OctetAt(pdu, p));
        } else {
            record.Kind = pkSubmit;
        }
        return;
    case 2:
        if (!incoming) {
            record.Kind = pkCommand;
            return;
        }
        record.Kind = pkStatusReport;
        record.MessageReference = static_cast<uint8_t>(OctetAt(pdu, p));
        p += 2;
        break;
    default: // reserved: read on as the kind it had
        break;
    }

    long addressChars = static_cast<long>(OctetAt(pdu, p));
    if (addressChars % 2 != 0) ++addressChars;
    record.Address = DropFinalF(SwapSemiOctets(CopyAt(pdu, p + 4, addressChars)));
    p += addressChars + 4;

    if (record.Kind == pkDeliver) {
        record.ProtocolId = static_cast<uint8_t>(OctetAt(pdu, p));
        record.DataCoding = static_cast<uint8_t>(OctetAt(pdu, p + 2));
        p += 4;
    }
    record.TimeStamp = DecodePduTime(CopyAt(pdu, p, 14));
    p += 14;

    if (record.Kind == pkDeliver) {
        const size_t udl = OctetAt(pdu, p);
        record.Text = UnpackLatin1Text(pdu, p + 2);
        if (record.Text.size() > udl) record.Text.resize(udl);
    } else {
        record.Text.clear();
        record.Status = static_cast<uint8_t>(OctetAt(pdu, p + 14)); // after TP-DT
    }
}

TDateTime DecodePduTime(std::string_view hex) {
    int value[6];
    for (int i = 0; i < 6; ++i)
        value[i] = SwappedDecimal(OctetAt(hex, 1 + 2 * i));
    const unsigned zoneOctet = OctetAt(hex, 13);
    const int year = value[0] > 95 ? 1900 + value[0] : 2000 + value[0];
    const TDateTime local =
        EncodeDate(year, value[1], value[2]) + EncodeTime(value[3], value[4], value[5], 0);
    // Quarter hours east of UTC; bit 3 of the first semi-octet is the sign.
    int zone = static_cast<int>((zoneOctet & 0x07) * 10 + (zoneOctet >> 4));
    if (zoneOctet & 0x08) zone = -zone;
    return local - zone / 96.0 + 1.0 / 24.0; // UTC, then UTC+1
}

void DecodeReceivedPdu(std::string_view pdu, ReceivedPdu& out) {
    out.kind = ReceivedPduKind::Deliver;
    out.address.clear();
    out.text.clear();
    out.text16.clear();
    out.timeStamp.reset();
    out.hasHeader = false;
    out.concat = {};
    out.messageReference = 0;
    out.status = 0;
    out.damaged = false;

    // The header fields TSMS::ParsePdu checks are reported in its words.
    HeaderReader reader(pdu, true);
    PduLayout layout = ReadPduStart(reader);
    const size_t firstOctetAt = layout.firstOctetAt;

    if ((layout.firstOctet & 3) == 2) {
        // STATUS-REPORT: TP-MR, TP-RA, TP-SCTS, TP-DT, TP-ST.
        out.kind = ReceivedPduKind::StatusReport;
        out.damaged = reader.unreadable();
        const int reference = HexPair(pdu, firstOctetAt + 2);
        const int digits = HexPair(pdu, firstOctetAt + 4);
        if (reference < 0 || digits < 0) {
            out.damaged = true;
            return;
        }
        out.messageReference = static_cast<uint8_t>(reference);
        const size_t addressChars = static_cast<size_t>(digits + (digits & 1));
        out.address =
            DropFinalF(SwapSemiOctets(CopyAt(pdu, long(firstOctetAt) + 9, long(addressChars))));
        const size_t stampAt = firstOctetAt + 8 + addressChars;
        try {
            out.timeStamp = DecodePduTime(CopyAt(pdu, long(stampAt) + 1, 14));
        } catch (const ConvertError&) {
        }
        const int status = HexPair(pdu, stampAt + 28);
        if (status < 0) {
            out.damaged = true;
            return;
        }
        out.status = static_cast<uint8_t>(status);
        return;
    }
    if (layout.submit) {
        out.kind = ReceivedPduKind::Other;
        out.damaged = reader.unreadable();
        return;
    }

    // SMS-DELIVER (or reserved, read as one): TP-OA, TP-PID, TP-DCS,
    // TP-SCTS, TP-UDL, TP-UD.
    ReadMessageFields(reader, layout);
    out.damaged = reader.unreadable();
    out.hasHeader = layout.hasHeader;

    const size_t toaAt = layout.addressAt;
    const std::string_view address =
        pdu.substr(std::min(pdu.size(), toaAt),
                   std::min(pdu.size() - std::min(pdu.size(), toaAt), layout.addressChars + 2));
    const int toa = HexPair(address, 0);
    if (toa >= 0 && (toa & 0x50) == 0x50) {
        out.address = DecodeAddress(address); // alphanumeric
    } else if (toa >= 0) {
        // Swapped semi-octets, an "F" filler dropped, "+" for international.
        const bool international = ((toa >> 4) & 7) == 1;
        out.address.push_back('+');
        for (size_t i = 2; i < address.size(); i += 2) {
            if (i + 1 < address.size()) out.address.push_back(address[i + 1]);
            out.address.push_back(address[i]);
        }
        if (out.address.size() > 1 && out.address.back() == 'F') out.address.pop_back();
        if (!international || out.address.size() == 1) out.address.erase(0, 1);
    }

    out.timeStamp = ServiceCentreTime(pdu, layout.stampAt);

    const int udl = HexPair(pdu, layout.udlAt);
    if (udl < 0) {
        out.text16.assign(kDecodingError16);
        out.damaged = true;
    } else if (!DecodeUserData(pdu.substr(std::min(pdu.size(), layout.udlAt + 2)),
                               static_cast<unsigned>(udl), layout.coding, out.hasHeader,
                               &out.text16, out.concat)) {
        out.damaged = true;
    }
    ReceivedTextToCp1250(out.text16, out.text);
}

ReceivedPdu DecodeReceivedPdu(std::string_view pdu) {
    ReceivedPdu out;
    DecodeReceivedPdu(pdu, out);
    return out;
}

} // namespace celloblip
