/*
 * Converts between text and SMS PDUs for the demo. For incoming messages it picks a coding, cuts
 * the text into parts if it is too long for one SMS, and wraps each part in the fields of a
 * delivery PDU. In the other direction it parses a PDU the gateway sent into one readable line.
 */
#include "demo_sms.h"

#include "charsets.h"
#include "cp1250.h"
#include "hex_text.h"
#include "pdu_tools.h"
#include "sms_pdu.h"

namespace celloblip::demo {

namespace {

// A message part's room with and without the 6-octet concatenation header.
constexpr int kSeptetsAlone = 160;
// The header takes 7 of the 160 septets, or 6 of the 140 octets, which leaves 134 octets or 67
// UCS-2 units.
constexpr int kSeptetsInPart = 153;
constexpr int kUcs2Alone = 70;
constexpr int kUcs2InPart = 67;

// Measures in the unit of the limits above: septets for 7-bit text, UTF-16 units for UCS-2.
int Cost(std::u16string_view text, bool sevenBit) {
    return sevenBit ? GsmSeptetCount(text) : static_cast<int>(text.size());
}

// Cuts the text into parts of at most `room`, never inside a character that
// takes two septets.
std::vector<std::u16string> Split(std::u16string_view text, bool sevenBit, int room) {
    // Starts with one empty part, so even an empty text yields a part.
    std::vector<std::u16string> parts(1);
    for (const char16_t unit : text) {
        const std::u16string_view one(&unit, 1);
        if (Cost(parts.back(), sevenBit) + Cost(one, sevenBit) > room) parts.emplace_back();
        parts.back() += unit;
    }
    return parts;
}

// Returns header and text as hex. `length` is in septets for 7-bit text but in octets for UCS-2,
// in both cases with the header included.
std::string UserData(const std::u16string& text, bool sevenBit, const std::string& header,
                     int& length) {
    if (!sevenBit) {
        const std::string data = Ucs2HexEncode(text);
        length = static_cast<int>((header.size() + data.size()) / 2);
        return header + data;
    }
    if (header.empty()) {
        length = GsmSeptetCount(text);
        return GsmHexEncode(text);
    }
    // The header with its fill bits takes whole septets ahead of the text:
    // pack zero septets in its place, then put the header over them.
    const int headerOctets = static_cast<int>(header.size() / 2);
    // Rounds up to whole septets: 6 octets are 48 bits, and (48 + 6) / 7 gives 7 septets, or 49
    // bits, one of them fill. '@' is code 0 in the GSM alphabet, so the padding packs to zero
    // bits. A full part then counts 7 + 153 = 160.
    const int headerSeptets = (headerOctets * 8 + 6) / 7;
    const std::u16string padded =
        std::u16string(static_cast<std::size_t>(headerSeptets), u'@') + text;
    length = GsmSeptetCount(padded);
    // Both strings are hex, so the header replaces exactly as many digits as it has, and the zero
    // fill bit after it stays.
    return header + GsmHexEncode(padded).substr(header.size());
}

} // namespace

std::vector<std::string> BuildDeliverPdus(std::string_view sender, std::u16string_view text,
                                          int reference, std::time_t sent) {
    // The coding is chosen once for the whole text, so all parts share it.
    const bool sevenBit = ChooseCoding(text) == smsCoding7Bit;
    std::vector<std::u16string> parts =
        Cost(text, sevenBit) <= (sevenBit ? kSeptetsAlone : kUcs2Alone)
            ? std::vector<std::u16string>{std::u16string(text)}
            : Split(text, sevenBit, sevenBit ? kSeptetsInPart : kUcs2InPart);
    const bool concatenated = parts.size() > 1;
    std::vector<std::string> pdus;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The reference, the number of parts and the part's number, counted from 1, each get one
        // octet, so callers keep the reference within 0 to 255.
        const std::string header = concatenated
                                       ? "050003" + Hex2(static_cast<unsigned>(reference)) +
                                             Hex2(static_cast<unsigned>(parts.size())) +
                                             Hex2(static_cast<unsigned>(i + 1))
                                       : std::string();
        int length = 0;
        const std::string data = UserData(parts[i], sevenBit, header, length);
        // TP-MTI deliver, no more messages waiting; TP-UDHI with a header.
        const unsigned firstOctet = 0x04 | (concatenated ? 0x40 : 0);
        pdus.push_back(modemsim::ServiceCentreField("+48601000310") + Hex2(firstOctet) +
                       EncodeAddress(sender) + "00" + (sevenBit ? "00" : "08") +
                       modemsim::TimeStampField(sent) + Hex2(static_cast<unsigned>(length)) + data);
    }
    return pdus;
}

// A header that GetConcatInfo rejects with an exception just leaves out the part number; the rest
// of the line is still built.
std::string DescribeSentPdu(const std::string& pdu) {
    TSMS sms;
    sms.ParsePdu(pdu);
    std::string text = "to " + sms.GetSender();
    if (sms.HasHeader) {
        try {
            const ConcatInfo part = GetConcatInfo(pdu);
            if (part.total > 1)
                text += " (part " + std::to_string(part.sequence) + "/" +
                        std::to_string(part.total) + ")";
        } catch (const std::exception&) {
        }
    }
    return text + ": " + Cp1250ToUtf8(Utf16ToCp1250(sms.GetText()));
}

} // namespace celloblip::demo
