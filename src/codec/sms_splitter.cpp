/*
 * Cuts a text into SMS-sized parts, builds the PDU of each and writes it as a send-queue line, and
 * reads such lines back. The two split functions check their input, fill a SplitJob and hand it to
 * SplitJobText, which counts the parts first, because headers and group markers carry totals, and
 * builds them in a second pass. PartSizer measures for both passes, so its arithmetic has to agree
 * with what the encoder produces.
 */
#include "sms_splitter.h"

#include "charsets.h"
#include "codec_errors.h"
#include "cp1250.h"
#include "hex_text.h"
#include "reply_fields.h"
#include "sms_pdu.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace celloblip {

namespace {

// Longest chunk tried, in UTF-16 units: 160 septets fill (7 * 160 + 7) / 8 = 140 octets, so no
// coding holds more.
constexpr size_t kMaxChunk = 160;
constexpr int kMaxTpduOctets = 154;
constexpr int kMaxUserDataOctets = 140;
// "050003" RR TT SS: UDHL 5, six octets in all.
constexpr unsigned kHeaderUdhl = 5;
constexpr unsigned kHeaderOctets = kHeaderUdhl + 1;
// Septets a 7-bit part gives to that header and its fill bit.
constexpr unsigned kHeaderSeptets = 7;
// Stands in for the group marker while counting; same length.
constexpr std::string_view kMarkerPlaceholder = "(01z01)";

// Digits Hex2 writes for the value: two, more above 0xFF.
size_t HexWidth(unsigned value) {
    size_t width = 2;
    // 0x140 gives 3: shifted by 8 it leaves 1, by 12 it leaves 0. The bound of 8 keeps the shift
    // below 32 bits.
    while (width < 8 && (value >> (4 * width)) != 0)
        ++width;
    return width;
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

unsigned CeilSeptetOctets(unsigned septets) {
    return (7 * septets + 7) / 8;
}

// Answers "does this part fit" for any chunk of the text without building its
// PDU: the sizes follow from the coding the chunk gets and its septet count.
class PartSizer {
public:
    // Fills the tables that let Fits judge a chunk without scanning it. The text is kept as a view
    // and must outlive the sizer; `destinationChars` counts the characters of the encoded address,
    // not those of the number.
    PartSizer(std::u16string_view text, size_t destinationChars, bool ucs2Only)
        : text_(text), destinationChars_(destinationChars), ucs2Only_(ucs2Only),
          septets_(text.size() + 1), nextNonGsm_(text.size() + 1), nextWide_(text.size() + 1) {
        // Running totals: "a€b" gives 0, 1, 3, 4, and a chunk's septets are the difference of two
        // entries. An extension character is one unit worth two septets, so no part ends inside
        // its escape pair. The 2 counted for a non-GSM character is not used, as chunks holding
        // one skip the 7-bit branch of Fits.
        for (size_t i = 0; i < text.size(); ++i)
            septets_[i + 1] = septets_[i] + (GsmBasicIndex(text[i]) >= 0 ? 1 : 2);
        // The text's size means "none from here on". The loop runs backwards because each entry
        // may copy the one after it.
        nextNonGsm_[text.size()] = nextWide_[text.size()] = text.size();
        for (size_t i = text.size(); i-- > 0;) {
            nextNonGsm_[i] = IsGsmChar(text[i]) ? nextNonGsm_[i + 1] : i;
            nextWide_[i] = text[i] > 0xFF ? i : nextWide_[i + 1];
        }
    }

    // The longest chunk at `pos`, at most `maxLength` long, whose part fits;
    // 0 when not even one character does.
    size_t LargestFit(size_t pos, size_t maxLength, size_t markerLength, bool withHeader) const {
        // Going down, the first hit is the longest. The coding can change on the way: with 100 GSM
        // letters before U+010D, 101 units need UCS-2 (202 octets) and fail, while 100 fit as
        // 7-bit in 88 octets.
        for (size_t length = maxLength; length > 0; --length)
            if (!SplitsPair(pos + length) && Fits(pos, length, markerLength, withHeader))
                return length;
        return 0;
    }

private:
    // An emoji's two halves are one character: a part never ends between
    // them (each half alone shows as garbage on the phone).
    bool SplitsPair(size_t end) const {
        // The end of the text splits nothing, and testing for it first keeps text_[end] in range.
        return end > 0 && end < text_.size() && IsHighSurrogate(text_[end - 1]) &&
               IsLowSurrogate(text_[end]);
    }

    // The chunk must lie within the text. With a short address the room is 160 septets, 140
    // Latin-1 characters or 70 UCS-2 units, and 153, 134 or 67 with a header; a marker comes out
    // of the same room.
    bool Fits(size_t pos, size_t length, size_t markerLength, bool withHeader) const {
        const size_t end = pos + length;
        const unsigned header = withHeader ? kHeaderOctets : 0;
        const auto units = static_cast<unsigned>(markerLength + length);
        unsigned udChars = 0;
        unsigned udl = 0;
        if (!ucs2Only_ && nextNonGsm_[pos] >= end) {
            const auto septets =
                static_cast<unsigned>(markerLength + septets_[end] - septets_[pos]) +
                (withHeader ? kHeaderSeptets : 0);
            // UDL counts septets here, header included: 48 header bits and one fill bit make 7
            // septets. The header's octets come off udChars because the sum below adds them
            // separately.
            udl = septets;
            udChars = 2 * (CeilSeptetOctets(septets) - header);
        } else {
            // One octet per character up to U+00FF, else two. The marker is plain ASCII, so it has
            // no say in the coding.
            const bool latin1 = !ucs2Only_ && nextWide_[pos] >= end;
            udChars = latin1 ? 2 * units : 4 * units;
            udl = udChars / 2 + header;
        }
        // FO, MR, DA, PID, DCS, VP, UDL, header, user data.
        const size_t tpduChars =
            2 + 2 + destinationChars_ + 2 + 2 + 2 + HexWidth(udl) + 2 * header + udChars;
        const size_t userDataOctets = (2 * header + udChars) / 2;
        // A long address meets the TPDU limit first: the fixed fields take 6 octets, so 140 octets
        // of user data leave 8 for the address.
        return tpduChars / 2 <= kMaxTpduOctets && userDataOctets <= kMaxUserDataOctets;
    }

    std::u16string_view text_;
    size_t destinationChars_;
    bool ucs2Only_;
    std::vector<size_t> septets_;    // septets before each position
    std::vector<size_t> nextNonGsm_; // first non-GSM character at or after
    std::vector<size_t> nextWide_;   // first character above U+00FF at or after
};

struct SplitJob {
    std::string_view number;
    std::u16string text16;
    int mergeMax;
    bool flash;
    bool specialSymbols; // every part in UCS-2
    bool statusReport;
    // 16-bit texts carry each part's whole text in an eighth field; code
    // page 1250 texts keep the seven fields they always had.
    bool wide;
};

size_t LargestFitOrThrow(const PartSizer& sizer, size_t pos, size_t maxLength, size_t markerLength,
                         bool withHeader) {
    const size_t length = sizer.LargestFit(pos, maxLength, markerLength, withHeader);
    // Callers pass a position before the end of the text, so 0 means that no character fits beside
    // the address.
    if (length == 0) throw PduEncodeError("Destination number too long");
    return length;
}

// Parts the text needs; `header` is shared with later counts and set once a
// first part does not hold the whole text.
int CountParts(const PartSizer& sizer, const SplitJob& job, bool withMarkers, bool& header) {
    const size_t size = job.text16.size();
    size_t pos = 0;
    int count = 0;
    while (true) {
        // The first part of each group gives up 7 characters: with a limit of 3, parts 1, 4 and 7.
        const size_t markerLength =
            withMarkers && count % job.mergeMax == 0 ? kMarkerPlaceholder.size() : 0;
        size_t length =
            LargestFitOrThrow(sizer, pos, std::min(kMaxChunk, size - pos), markerLength, header);
        if (count == 0 && length == size) return 1;
        // The first part was sized without a header and must shrink: 161 GSM letters give 160,
        // then 153, and the other 8 make a second part. A recount starts with `header` already
        // true and skips this.
        if (!header) {
            header = true;
            length = LargestFitOrThrow(sizer, pos, length, markerLength, header);
        }
        ++count;
        pos += length;
        if (pos >= size) return count;
    }
}

struct BuiltPart {
    std::string pdu;
    int tpduLength;
};

BuiltPart BuildPartPdu(const SplitJob& job, std::u16string partText, std::string header) {
    TSMSD encoder;
    encoder.Number = std::string(job.number);
    encoder.SetText(std::move(partText));
    // Must match the sizer's ucs2Only_, which counted two octets per unit for such a job; a
    // different coding would void the sizes.
    if (job.specialSymbols) encoder.Coding = smsCodingUCS2;
    encoder.SetUserDataHeader(std::move(header));
    encoder.Flash = job.flash;
    encoder.StatusReport = job.statusReport;
    BuiltPart part;
    part.pdu = encoder.BuildSubmitPdu();
    part.tpduLength = encoder.TpduLength;
    return part;
}

std::string SendQueueLineText(const BuiltPart& part, std::string_view partText,
                              std::string_view marker, int partNumber, int partCount,
                              std::string_view number, const std::u16string* partText16) {
    SendQueueLine fields;
    fields.tpduLength = std::to_string(part.tpduLength);
    fields.pdu = part.pdu;
    fields.partText = EscapePartText(partText);
    fields.marker = std::string(marker);
    fields.partNumber = std::to_string(partNumber);
    fields.partCount = std::to_string(partCount);
    fields.number = std::string(number);
    // A null pointer leaves text16 empty, and FormatSendQueueLine then writes seven fields.
    if (partText16) fields.text16 = *partText16;
    return FormatSendQueueLine(fields);
}

// `from` must not be empty, or the search would not advance. Inserted text is not searched again.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        const size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

bool IsEmptyOrSpaces(std::string_view text) {
    // Only the space character counts: a text of tabs or line breaks is still split.
    return text.find_first_not_of(' ') == std::string_view::npos;
}

} // namespace

std::string ConcatenationHeader(unsigned reference, unsigned total, unsigned position) {
    return "050003" + Hex2(reference) + Hex2(total) + Hex2(position);
}

std::string GroupMarker(int group, int groups) {
    char buffer[32];
    // Two digits are a minimum: group 100 makes the marker longer than the placeholder used for
    // counting.
    std::snprintf(buffer, sizeof buffer, "<%.2dz%.2d>", group, groups);
    return buffer;
}

std::string EscapePartText(std::string_view text) {
    // The result holds no quote, which would end the quoted field early. A lone CR or LF passes
    // unchanged.
    return ReplaceAll(ReplaceAll(text, "\r\n", "%n"), "\"", "%~");
}

std::string UnescapePartText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' before another character, or at the very end, is ordinary text.
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '~')) {
            out += text[i + 1] == 'n' ? "\r\n" : "\"";
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

namespace {

int SplitJobText(const SplitJob& job, std::string_view text8, std::string_view marker,
                 uint8_t& referenceNumber, std::vector<std::string>& lines) {
    lines.clear();
    std::string destination;
    try {
        destination = EncodeAddress(job.number);
    } catch (const std::exception& e) {
        // Rethrown as the type LargestFitOrThrow uses, so a bad number and a part that cannot fit
        // reach the caller alike.
        throw PduEncodeError(e.what());
    }
    const PartSizer sizer(job.text16, destination.size(), job.specialSymbols);

    bool header = false;
    // Markers are needed only when the parts exceed one group, yet they take room and can raise
    // the count, hence the second count.
    const bool withMarkers = CountParts(sizer, job, false, header) > job.mergeMax;
    const int n = CountParts(sizer, job, withMarkers, header);
    // Seven parts with a limit of 3 give (7 - 1) / 3 + 1 = 3 groups, of 3, 3 and 1 parts.
    const int groups = (n - 1) / job.mergeMax + 1;
    const int m = job.mergeMax;

    size_t pos = 0;
    for (int i = 1; pos < job.text16.size(); ++i) {
        const int k = (i - 1) % m + 1; // position in the group
        const int g = (i - 1) / m;     // group index
        // A last group of one part has nothing to join and gets no header, as with part 7 of 7 and
        // a limit of 3. The count allowed for a header there, so the text still fits.
        const bool aloneAtEnd = i == n && n - (groups - 1) * m == 1;
        // Past the counted parts (only with more than 99 groups) the field
        // stays within one octet.
        const int total = std::clamp(n - g * m, 1, m);
        const std::string partHeader =
            aloneAtEnd
                ? std::string()
                : ConcatenationHeader((referenceNumber + g) % 256, static_cast<unsigned>(total),
                                      static_cast<unsigned>(k));
        const std::string groupMarker = withMarkers && k == 1 ? GroupMarker(g + 1, groups) : "";

        // Measures again with the inputs of the count, so the borders fall where they were
        // counted; only the real marker replaces the placeholder.
        const size_t length =
            LargestFitOrThrow(sizer, pos, std::min(kMaxChunk, job.text16.size() - pos),
                              groupMarker.size(), !partHeader.empty());
        if (job.wide) {
            const std::u16string partText16 =
                Cp1250ToUtf16(groupMarker) + job.text16.substr(pos, length);
            const BuiltPart part = BuildPartPdu(job, partText16, partHeader);
            lines.push_back(SendQueueLineText(part, Utf16ToCp1250(partText16), marker, i, n,
                                              job.number, &partText16));
        } else {
            // Cuts the code page text at offsets found in the 16-bit one, which relies on one
            // UTF-16 unit per byte.
            const std::string partText = groupMarker + std::string(text8.substr(pos, length));
            const BuiltPart part = BuildPartPdu(job, Cp1250ToUtf16(partText), partHeader);
            lines.push_back(SendQueueLineText(part, partText, marker, i, n, job.number, nullptr));
        }
        pos += length;
    }

    // Group g used the reference plus g. With a limit of 3, 7 parts advance it by 2, as the lone
    // last part used none, and 8 parts by 3; the cast wraps 256 to 0. It is stored only here,
    // after the last part is built.
    if (n >= 2) {
        const int lastGroup = (n - 1) / m;
        const bool lastGroupJoined = n - lastGroup * m >= 2;
        referenceNumber =
            static_cast<uint8_t>(referenceNumber + lastGroup + (lastGroupJoined ? 1 : 0));
    }
    return n;
}

bool IsEmptyOrSpaces16(std::u16string_view text) {
    return text.find_first_not_of(u' ') == std::u16string_view::npos;
}

} // namespace

std::u16string QueueText16(std::string_view hex) {
    std::u16string text;
    // One to three digits left at the end are dropped: "00410" gives just U+0041.
    for (size_t at = 0; at + 4 <= hex.size(); at += 4) {
        unsigned unit = 0;
        for (size_t i = at; i < at + 4; ++i) {
            const int digit = HexDigitValue(hex[i]);
            if (digit < 0) return text;
            unit = unit << 4 | static_cast<unsigned>(digit);
        }
        text.push_back(static_cast<char16_t>(unit));
    }
    return text;
}

int SplitSmsText(std::string_view number, std::string_view text, std::string_view marker,
                 int mergeMax, bool flash, bool specialSymbols, bool statusReport,
                 uint8_t& referenceNumber, std::vector<std::string>& lines) {
    // Tested before the text, so a bad limit throws even for an empty one. 255 is the most the
    // header's total and position octets can hold.
    if (mergeMax < 2 || mergeMax > 255) throw std::invalid_argument("merge limit must be 2 to 255");
    if (IsEmptyOrSpaces(text)) return 0;
    const SplitJob job{number,         Cp1250ToUtf16(text), mergeMax, flash,
                       specialSymbols, statusReport,        false};
    return SplitJobText(job, text, marker, referenceNumber, lines);
}

int SplitSmsText16(std::string_view number, std::u16string_view text, std::string_view marker,
                   int mergeMax, bool flash, bool statusReport, uint8_t& referenceNumber,
                   std::vector<std::string>& lines) {
    if (mergeMax < 2 || mergeMax > 255) throw std::invalid_argument("merge limit must be 2 to 255");
    if (IsEmptyOrSpaces16(text)) return 0;
    // The coding is settled for the whole text: one character outside the GSM alphabet puts every
    // part in UCS-2. The empty 8-bit text passed below is not read, as `wide` is true.
    const SplitJob job{
        number, std::u16string(text), mergeMax, flash, !FitsGsm7Bit(text), statusReport, true};
    return SplitJobText(job, {}, marker, referenceNumber, lines);
}

std::string FormatSendQueueLine(const SendQueueLine& fields) {
    std::string line = fields.tpduLength;
    line += ',';
    line += fields.pdu;
    line += ",\"";
    line += fields.partText;
    line += "\",\"";
    line += fields.marker;
    line += "\",";
    line += fields.partNumber;
    line += ',';
    line += fields.partCount;
    line += ',';
    line += fields.number;
    if (!fields.text16.empty()) {
        line += ',';
        line += Ucs2HexEncode(fields.text16);
    }
    return line;
}

SendQueueLine ParseSendQueueLine(std::string_view line) {
    std::u16string rest = Cp1250ToUtf16(line);
    // Each call takes the next field off the front of `rest`, so the calls below must keep the
    // order in which FormatSendQueueLine writes.
    const auto next = [&rest] { return Utf16ToCp1250(NextReplyField(rest, u',')); };
    SendQueueLine fields;
    fields.tpduLength = next();
    fields.pdu = next();
    fields.partText = next();
    fields.marker = next();
    fields.partNumber = next();
    fields.partCount = next();
    fields.number = next();
    if (!rest.empty()) fields.text16 = QueueText16(Utf16ToCp1250(NextReplyField(rest, u',')));
    return fields;
}

} // namespace celloblip
