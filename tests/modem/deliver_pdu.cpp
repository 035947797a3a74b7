/*
 * Turns plain message fields into the hex PDU of an SMS-DELIVER for tests to inject into the
 * simulated modem. A caller fills the fields, often through the short forms for text, coding and
 * concatenation header, and the builder joins address, coding, time stamp and user data in wire
 * order. Header and time stamp are copied in as given, so they must already be hex in wire form.
 */
#include "deliver_pdu.h"

#include "sms_pdu.h"

#include <cstdio>

namespace celloblip::testing {

namespace {

std::string Hex2(unsigned value) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", value & 0xFFu);
    return buf;
}

} // namespace

DeliverFields Sms(std::u16string text, TSmsCoding coding, std::string header) {
    DeliverFields fields;
    fields.text = std::move(text);
    fields.coding = coding;
    fields.header = std::move(header);
    return fields;
}

std::string ConcatHeader(int ref, int total, int seq) {
    return "050003" + Hex2(static_cast<unsigned>(ref)) + Hex2(static_cast<unsigned>(total)) +
           Hex2(static_cast<unsigned>(seq));
}

std::string BuildDeliverPdu(const DeliverFields& fields) {
    const bool international = !fields.sender.empty() && fields.sender.front() == '+';
    std::string digits = international ? fields.sender.substr(1) : fields.sender;
    const unsigned digitCount = static_cast<unsigned>(digits.size());
    // The count was taken before this filler, so eleven digits are announced as 0B although twelve
    // are packed.
    if (digits.size() % 2) digits += 'F';
    const std::string address =
        Hex2(digitCount) + (international ? "91" : "81") + SwapSemiOctets(digits);

    const bool hasHeader = !fields.header.empty();
    const unsigned h =
        hasHeader ? static_cast<unsigned>(std::stoi(fields.header.substr(0, 2), nullptr, 16)) : 0;
    std::string ud;
    unsigned udl = 0;
    unsigned dcs = 0;
    switch (fields.coding) {
    case smsCoding8Bit:
        dcs = 0x04;
        ud = Latin1HexEncode(fields.text);
        udl = static_cast<unsigned>(ud.size() / 2) + (hasHeader ? h + 1 : 0);
        break;
    case smsCodingUCS2:
        dcs = 0x08;
        ud = Ucs2HexEncode(fields.text);
        udl = static_cast<unsigned>(ud.size() / 2) + (hasHeader ? h + 1 : 0);
        break;
    default: {
        // The header and its fill bits take whole septets before the text.
        std::u16string padded = fields.text;
        // This is h + 1 octets rounded up to septets: with h = 5, 48 bits need 5 + 0 + 2 = 7. '@'
        // is code 0 in the GSM alphabet, so it only shifts the text to its bit position; the erase
        // below then drops the 12 hex digits whose place the real header takes.
        if (hasHeader) padded.insert(0, h + h / 7 + 2, u'@');
        ud = GsmHexEncode(padded);
        udl = static_cast<unsigned>(GsmSeptetCount(padded));
        if (hasHeader) ud.erase(0, 2 * (h + 1));
        break;
    }
    }
    const unsigned firstOctet = 0x04 | (hasHeader ? 0x40 : 0);
    return "07914806010013F0" + Hex2(firstOctet) + address + "00" + Hex2(dcs) + fields.timeStamp +
           Hex2(udl) + fields.header + ud;
}

} // namespace celloblip::testing
