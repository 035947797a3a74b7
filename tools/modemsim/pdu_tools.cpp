/*
 * Checks, reads and writes message PDUs as hex text. Positions are counted in octets and doubled
 * to index the string, as an octet takes two characters. ReadSubmit relies on TpduLength for the
 * hex and address checks, and the destination field it returns fits unchanged into
 * BuildStatusReport.
 */
#include "pdu_tools.h"

#include <cctype>
#include <cstdio>

namespace celloblip::modemsim {
namespace {

// Accepts both letter cases; -1 marks any other character, which is what IsHexText tests for.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Octet `index` of a hex text already checked by IsHexText.
int OctetAt(std::string_view hex, std::size_t index) {
    // Nothing is bounds-checked here, so callers compare the index with the octet count first. In
    // "0791", index 1 gives 9 * 16 + 1 = 145.
    return HexDigit(hex[2 * index]) * 16 + HexDigit(hex[2 * index + 1]);
}

std::string HexOctet(int value) {
    char text[3];
    // The mask keeps the output at two digits, which fit the buffer with its terminator; 256 wraps
    // to "00".
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// Digits in BCD with the nibbles of each octet swapped (TS 23.040 9.1.2.3).
std::string SwappedDigits(std::string_view digits) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // An odd last digit is paired with a filler F: "123" becomes "21F3".
        out += i + 1 < digits.size() ? digits[i + 1] : 'F';
        out += digits[i];
    }
    return out;
}

} // namespace

bool IsHexText(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0) return false;
    for (char c : text)
        if (HexDigit(c) < 0) return false;
    return true;
}

std::optional<int> TpduLength(std::string_view pduHex) {
    if (!IsHexText(pduHex)) return std::nullopt;
    const std::size_t octets = pduHex.size() / 2;
    const std::size_t serviceCentreOctets = 1 + static_cast<std::size_t>(OctetAt(pduHex, 0));
    // The first octet counts the address octets after it, hence the 1 added above. "0011" has a
    // TPDU of 1 octet, while "00" alone has none and is refused.
    if (octets <= serviceCentreOctets) return std::nullopt;
    return static_cast<int>(octets - serviceCentreOctets);
}

std::optional<SubmitFields> ReadSubmit(std::string_view pduHex) {
    if (!TpduLength(pduHex)) return std::nullopt;
    const std::size_t octets = pduHex.size() / 2;
    std::size_t pos = 1 + static_cast<std::size_t>(OctetAt(pduHex, 0));
    // First octet, TP-MR, TP-DA length and type must all be there.
    if (pos + 4 > octets) return std::nullopt;
    const int firstOctet = OctetAt(pduHex, pos);
    // The low two bits hold the message type, so other flags in this octet do not matter.
    if ((firstOctet & 0x03) != 0x01) return std::nullopt;
    SubmitFields fields;
    fields.statusReportRequested = (firstOctet & 0x20) != 0;
    fields.messageReference = OctetAt(pduHex, pos + 1);
    const std::size_t digits = static_cast<std::size_t>(OctetAt(pduHex, pos + 2));
    // The length octet counts digits, not octets, and an odd digit still fills a whole octet: 11
    // digits take 6, plus 2 for length and type, so 8.
    const std::size_t fieldOctets = 2 + (digits + 1) / 2;
    if (pos + 2 + fieldOctets > octets) return std::nullopt;
    fields.destinationField = std::string(pduHex.substr(2 * (pos + 2), 2 * fieldOctets));
    for (char& c : fields.destinationField)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return fields;
}

std::string ServiceCentreField(std::string_view number) {
    const bool international = !number.empty() && number.front() == '+';
    if (international) number.remove_prefix(1);
    // Tested after the plus is removed, so a lone "+" also gives the empty field.
    if (number.empty()) return "00";
    const std::string digits = SwappedDigits(number);
    // The length covers the type octet and the digits: "+48601000310" has 6 digit octets, giving
    // "07", "91", "8406010013F0".
    return HexOctet(static_cast<int>(1 + digits.size() / 2)) + (international ? "91" : "81") +
           digits;
}

// The closing "00" is the time zone, zero because the time is UTC. The 14 digits are even in
// number, so no filler appears.
std::string TimeStampField(std::time_t utc) {
    std::tm parts{};
    gmtime_r(&utc, &parts);
    char digits[64];
    std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d%02d%02d00", parts.tm_year % 100,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return SwappedDigits(digits);
}

std::string BuildStatusReport(std::string_view serviceCentre, int messageReference,
                              std::string_view recipientField, std::time_t submitted,
                              std::time_t discharged, int status) {
    return ServiceCentreField(serviceCentre) + "06" + HexOctet(messageReference) +
           std::string(recipientField) + TimeStampField(submitted) + TimeStampField(discharged) +
           HexOctet(status);
}

} // namespace celloblip::modemsim
