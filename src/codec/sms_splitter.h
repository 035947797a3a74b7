#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Cutting a text into SMS parts, joined into concatenated messages with
// TS 23.040 headers (050003 RR TT SS), and the send-queue line of each part:
//   TpduLength,Pdu,"PartText","marker",PartNumber,PartCount,number[,Text16]
// Texts are code page 1250; a part of a 16-bit text also carries its whole
// text as UCS-2 hex (Text16), PartText then being what code page 1250 holds
// of it.
namespace celloblip {

// Splits `text` into parts and appends one send-queue line per part to
// `lines` (cleared first). At most `mergeMax` parts (2-255) form one
// concatenated message; a longer text becomes several, each starting with a
// "<gg>z<GG>" group marker. `specialSymbols` sends every part in UCS-2.
// `referenceNumber` is advanced by the references used. Returns the number of
// parts, 0 (lines untouched) for an empty or all-space text. Throws
// EncodeError("Error encoding PDU: ...") when a part cannot be built (lines
// made so far stay; the reference is not advanced) and std::invalid_argument
// for a merge limit out of range.
int SplitSmsText(std::string_view number, std::string_view text, std::string_view marker,
                 int mergeMax, bool flash, bool specialSymbols, bool statusReport,
                 uint8_t& referenceNumber, std::vector<std::string>& lines);

// SplitSmsText for a 16-bit text (Cyrillic, emoji): every part in 7-bit when
// FitsGsm7Bit holds for the whole text, else every part in UCS-2. No part
// ends between the halves of a surrogate pair (an emoji) or between an
// escape and its extension character. Lines get the Text16 field.
int SplitSmsText16(std::string_view number, std::u16string_view text, std::string_view marker,
                   int mergeMax, bool flash, bool statusReport, uint8_t& referenceNumber,
                   std::vector<std::string>& lines);

// The concatenation header "050003" RR TT SS.
std::string ConcatenationHeader(unsigned reference, unsigned total, unsigned position);

// The group marker "<gg>z<GG>", e.g. "<02z03>".
std::string GroupMarker(int group, int groups);

// Part text as written into a line: CR LF as "%n", then '"' as "%~".
std::string EscapePartText(std::string_view text);

// Turns "%n" back into CR LF and "%~" into '"'. A text that contained "%n"
// or "%~" itself comes back changed: the escaping is not reversible there.
std::string UnescapePartText(std::string_view text);

// The fields of a send-queue line, read as modem reply fields (quoted
// fields lose their quotes; PartText keeps its escapes). `text16` is empty
// for a line without the eighth field.
struct SendQueueLine {
    std::string tpduLength;
    std::string pdu;
    std::string partText;
    std::string marker;
    std::string partNumber;
    std::string partCount;
    std::string number;
    std::u16string text16;
};

// Throws AbortError for an unterminated quoted field.
SendQueueLine ParseSendQueueLine(std::string_view line);

// The eighth field's text: UCS-2 hex, surrogate pairs (emoji) kept; reading
// stops at the first unit that is not four hex digits.
std::u16string QueueText16(std::string_view hex);

// The line of its fields (PartText as escaped already); the eighth field
// only when `text16` is not empty. ParseSendQueueLine's inverse.
std::string FormatSendQueueLine(const SendQueueLine& fields);

} // namespace celloblip
