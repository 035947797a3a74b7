/*
 * Builds SMS-SUBMIT PDUs as hex text and reads received or stored ones back. BuildSubmitPdu
 * encodes the address and text and records the lengths for the caller. On the reading side
 * ParsePdu works out positions that GetSender, GetText and GetTimeStamp then use, so it must run
 * first; DecodeSmsPdu is a separate reader that walks the PDU once and fills a record. Positions
 * are 1-based and count hex characters, two to an octet. The message hook is the only state shared
 * between objects, and a mutex guards it.
 */
#include "sms_pdu.h"

#include "codec_errors.h"
#include "cp1250.h"
#include "hex_text.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

namespace celloblip {

namespace {

// TS 23.040 9.1.2.5: an address field holds at most 12 octets.
constexpr size_t kMaxAddressDigits = 20;

// A count longer than any PDU, meaning the rest of the text. Half the maximum leaves room to add a
// position without overflow.
constexpr long kToEnd = std::numeric_limits<long>::max() / 2;

// TP-VP 0xAD: relative validity of 7 days.
constexpr std::string_view kValidityPeriod = "AD";
constexpr std::u16string_view kDecodingError = u"(Decoding Error)";
constexpr std::u16string_view kUnknownCoding = u"(Uwaga: Nieznany schemat kodowania)";

std::mutex gHookMutex;
PduMessageHook gHook;

void ReportPduMessage(const std::string& message) {
    // The hook is copied under the lock and called after its release, so a hook may itself call
    // SetPduMessageHook without a deadlock. A call already under way can still use the former
    // hook.
    PduMessageHook hook;
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        hook = gHook;
    }
    if (hook) hook(message);
}

// Removes the filler that pads an odd number of digits to whole octets; it must run after the
// swap, which brings the F to the end.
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
    // Checking each character keeps out signs and blanks, and the two-digit limit keeps the value
    // within 0 to 99.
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
    // The low semi-octet holds the tens: 0x52 gives 2 * 10 + 5 = 25.
    return static_cast<int>((octet & 0x0F) * 10 + (octet >> 4));
}

// A plain substr throws when the start lies beyond the end; here that gives empty text.
std::u16string SubstrClamped(const std::u16string& text, size_t from, size_t count) {
    return from >= text.size() ? std::u16string() : text.substr(from, count);
}

// The user data of a DELIVER read by DecodeSmsPdu: every octet to the end as
// 7-bit septets, each as its ISO 8859-1 character ("?" for the Greek
// capitals and unknown escapes; the euro sign is not read here).
std::string UnpackLatin1Text(std::string_view pdu, long from) {
    std::string septets;
    unsigned bits = 0;
    unsigned bitCount = 0;
    for (long pos = from; pos >= 1 && static_cast<size_t>(pos) <= pdu.size(); pos += 2) {
        // Septets are packed from the lowest bit up, so each octet goes above the bits left over.
        // With E8 32, the first gives 0x68 and leaves one bit; the second joins it and gives 0x65.
        bits |= OctetAt(pdu, pos) << bitCount;
        bitCount += 8;
        while (bitCount >= 7) {
            septets.push_back(static_cast<char>(bits & 0x7F));
            bits >>= 7;
            bitCount -= 7;
        }
    }
    std::string text;
    text.reserve(septets.size());
    for (size_t j = 0; j < septets.size(); ++j) {
        if (septets[j] == kGsmEscape) {
            // The escape takes the following septet with it, so the pair yields one character. At
            // the end of the data 0x100 stands for the missing septet, a value no septet can have.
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

} // namespace

void SetPduMessageHook(PduMessageHook hook) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gHook = std::move(hook);
}

EncodeError PduEncodeError(std::string_view cause) {
    return EncodeError("Error encoding PDU: " + std::string(cause));
}

// Swaps whole pairs only; a last character without a partner stays in place.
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
    // The length octet counts digits without the filler F, so it is taken from digits and not from
    // semiOctets. "+48123" gives 05, 91 and 8421F3.
    return Hex2(static_cast<unsigned>(digits.size())) + std::string(type) +
           SwapSemiOctets(semiOctets);
}

// Expects the type octet first, without the length octet that EncodeAddress writes: "918421F3"
// gives "+48123". A field that cannot be read gives an empty string, not an exception.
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
    // A coding chosen for the former text may not suit the new one, so the choice is left to
    // BuildSubmitPdu again. A caller that wants a fixed coding must set it after the text.
    Coding = smsCodingAuto;
}

bool TSMSD::SetUserDataHeader(std::string header) {
    // The header is hex text that begins with its own length octet, which BuildSubmitPdu reads
    // back as the UDHL.
    UserDataHeader = std::move(header);
    HasHeader = !UserDataHeader.empty();
    return HasHeader;
}

// Returns the PDU and, as a side effect, sets TpduLength and UserDataOctets, which hold good only
// after a successful call. Every standard exception on the way leaves as an EncodeError with the
// common prefix.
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
            // "@" is septet 0. For a UDHL of 5, seven of them take 49 bits; cutting the 6 header
            // octets removes 48, and the remaining zero bit is the fill bit before the text.
            if (HasHeader) septetText.insert(0, HeaderSeptets(udhl), u'@');
            ud = GsmHexEncode(septetText);
            // For 7-bit text the length counts septets, including those standing in for the
            // header; the other two codings count octets.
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
        // The class bits are added to the coding bits, so a flash UCS2 message has 0x18.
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
        // Taken before the service centre octet is put in front, because the TPDU length does not
        // include it.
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
    // An octet that cannot be read is reported to the hook and counts as 0, so parsing goes on and
    // every position still gets a value.
    const auto octetOrZero = [this](long pos, const char* field) -> unsigned {
        try {
            return OctetAt(Pdu, pos);
        } catch (const ConvertError&) {
            ReportPduMessage(std::string("PDU ERROR (") + field + "): " + Pdu);
            return 0;
        }
    };

    SmscLength = 2 * static_cast<int>(octetOrZero(1, "SMSCLen"));
    TpduLength = (static_cast<int>(Pdu.size()) - SmscLength) / 2 - 1;
    // Skips the length octet and the centre's octets: a length of 7 gives 14 characters, and the
    // first octet is at 17.
    FirstOctetPos = SmscLength + 3;

    const unsigned firstOctet = octetOrZero(FirstOctetPos, "PDUType");
    IsSubmit = (firstOctet & 3) == 1;
    HasHeader = (firstOctet & 0x40) != 0;
    VpLength = 0;
    if (IsSubmit) {
        const unsigned vpf = (firstOctet >> 3) & 3;
        // Counted in hex characters: a relative period is one octet, the absolute and enhanced
        // forms are seven, and format 0 has none.
        VpLength = vpf == 2 ? 2 : vpf == 0 ? 0 : 14;
    }

    // Points at the type-of-address octet; the address length is the octet just before it.
    AddressPos = FirstOctetPos + 4 + (IsSubmit ? 2 : 0); // a SUBMIT has TP-MR first
    AddressLength = static_cast<int>(octetOrZero(AddressPos - 2, "SenderLen"));
    // An odd number of digits is padded with a filler, so 11 digits take up 12 characters.
    if (AddressLength % 2 != 0) ++AddressLength;
    SecondOctet = std::string(CopyAt(Pdu, FirstOctetPos + 2, 2));

    // Passes over the type octet, the digits and the protocol identifier.
    const unsigned dcs = octetOrZero(AddressPos + AddressLength + 4, "TPDCS");
    Coding = static_cast<int>((dcs >> 2) & 3); // whatever the coding group
}

std::string TSMS::GetSender() const {
    return DecodeAddress(CopyAt(Pdu, AddressPos, AddressLength + 2));
}

// Overwrites the header octets inside Pdu, so a message with a header needs a new ParsePdu before
// its text is read again. It also fills UserDataHeader and UserDataLength. A PDU that cannot be
// decoded gives a fixed notice, not an exception.
std::u16string TSMS::GetText() {
    try {
        // The 24 characters of a DELIVER are five single octets around the address, namely first
        // octet, address length, type, protocol and coding, and the 7-octet time stamp. A SUBMIT
        // has the message reference as a sixth octet and no stamp, hence 12 plus the validity
        // period.
        const long udlPos = FirstOctetPos + AddressLength + VpLength + (IsSubmit ? 12 : 24);
        const long udPos = udlPos + 2;
        unsigned udhl = 0;
        if (HasHeader) {
            udhl = OctetAt(Pdu, udPos);
            const long headerChars = 2 * static_cast<long>(udhl) + 2;
            UserDataHeader = std::string(CopyAt(Pdu, udPos, headerChars));
            const size_t from = static_cast<size_t>(udPos - 1);
            const size_t to = std::min(Pdu.size(), from + static_cast<size_t>(headerChars));
            // Zeroed octets read as plain septets of 0. Left as they were, the header's bits could
            // form an escape that joins two septets into one character and shifts the start of the
            // text.
            for (size_t i = from; i < to; ++i)
                Pdu[i] = '0';
        }
        UserDataLength = static_cast<int>(OctetAt(Pdu, udlPos));
        const size_t udl = static_cast<size_t>(UserDataLength);

        std::u16string text;
        switch (Coding) {
        case 0: {
            const std::u16string all = GsmHexDecode(CopyAt(Pdu, udPos, kToEnd));
            // Seven septets fill only 49 of the 56 bits in 7 octets, so the padding could read as
            // an eighth character; the length cuts it off.
            text = SubstrClamped(all, HasHeader ? HeaderSeptets(udhl) : 0, udl);
            break;
        }
        case 1:
            text = Latin1HexDecode(CopyAt(Pdu, udPos, 2 * static_cast<long>(udl)));
            if (HasHeader) text.erase(0, std::min<size_t>(text.size(), udhl + 1));
            break;
        case 2:
            text = Ucs2HexDecode(CopyAt(Pdu, udPos, 2 * static_cast<long>(udl)));
            // The header is counted in octets but the text in 16-bit units: a UDHL of 5 means 6
            // octets, so 3 units go.
            if (HasHeader) text.erase(0, std::min<size_t>(text.size(), (udhl + 1) / 2));
            break;
        default:
            text = kUnknownCoding;
            break;
        }
        return NormalizeReceivedText(text);
    } catch (const std::exception&) {
        return std::u16string(kDecodingError);
    }
}

TDateTime TSMS::GetTimeStamp() const {
    // A SUBMIT carries no service centre time stamp.
    if (IsSubmit) return 0;
    // TP-SCTS without its time-zone octet, as YYMMDDhhmmss.
    const std::string stamp = SwapSemiOctets(CopyAt(Pdu, FirstOctetPos + AddressLength + 10, 12));
    // A stamp starting "423021" is swapped to "240312" and read as 12 March 2024. A short or
    // non-decimal stamp makes DecimalField throw. The result is the centre's local time, unlike
    // that of DecodePduTime.
    const auto field = [&stamp](long pos) { return DecimalField(CopyAt(stamp, pos, 2)); };
    const int year = field(1), month = field(3), day = field(5);
    const int hour = field(7), minute = field(9), second = field(11);
    return EncodeDate(2000 + year, month, day) + EncodeTime(hour, minute, second, 0);
}

ConcatInfo GetConcatInfo(std::string_view pdu) {
    TSMS sms;
    sms.ParsePdu(std::string(pdu));
    // Called for its side effect: ParsePdu clears UserDataHeader and GetText fills it.
    sms.GetText();
    ConcatInfo info;
    // Only a first element 00 (concatenation, 8-bit reference) is read.
    if (sms.HasHeader && OctetAt(sms.UserDataHeader, 3) == 0x00) {
        // In the header "050003A70201" the reference is A7 (167), the total 2 and the sequence 1.
        // Without such an element the default values stay.
        info.reference = static_cast<int>(OctetAt(sms.UserDataHeader, 7));
        info.total = static_cast<int>(OctetAt(sms.UserDataHeader, 9));
        info.sequence = static_cast<int>(OctetAt(sms.UserDataHeader, 11));
    }
    return info;
}

// Fills the record as far as the kind of message allows; fields that a kind does not reach keep
// what the caller had in them.
void DecodeSmsPdu(bool incoming, std::string_view pdu, TSmsPdu& record) {
    const unsigned smscOctets = OctetAt(pdu, 1);
    // Position 5 is past the length and type octets. The length counts the type octet, hence the 2
    // characters less.
    if (smscOctets > 0)
        record.Smsc = DropFinalF(SwapSemiOctets(CopyAt(pdu, 5, 2 * long(smscOctets) - 2)));
    long p = 2 * static_cast<long>(smscOctets) + 3;
    record.FirstOctet = static_cast<uint8_t>(OctetAt(pdu, p));
    p += 2;

    // The same type bits mean different messages in each direction, so incoming decides between
    // them.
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
    // The type octet is skipped, so an international number comes without its "+".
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
        // Drops characters read from padding bits or from octets after the declared length.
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
    // Two-digit years from 96 belong to the 1900s, so 96 is 1996 and 95 is 2095.
    const int year = value[0] > 95 ? 1900 + value[0] : 2000 + value[0];
    const TDateTime local =
        EncodeDate(year, value[1], value[2]) + EncodeTime(value[3], value[4], value[5], 0);
    // Quarter hours east of UTC; bit 3 of the first semi-octet is the sign.
    int zone = static_cast<int>((zoneOctet & 0x07) * 10 + (zoneOctet >> 4));
    if (zoneOctet & 0x08) zone = -zone;
    // A day has 96 quarter hours. Zone octet 80 means 8 quarters, so 12:00 local is 10:00 UTC and
    // 11:00 here; 8A has the sign bit set and means -28, seven hours west. The added hour is fixed
    // and does not follow summer time.
    return local - zone / 96.0 + 1.0 / 24.0; // UTC, then UTC+1
}

} // namespace celloblip
