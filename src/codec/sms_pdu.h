#pragma once

#include "charsets.h"
#include "codec_errors.h"
#include "datetime.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// SMS PDUs (3GPP TS 23.040) as hex strings, preceded by the service-centre
// (SMSC) part: the SMS-SUBMIT encoder TSMSD, the SMS-DELIVER reader TSMS and
// DecodeSmsPdu, which also tells status reports apart. Positions in the hex
// strings are 1-based character positions.
namespace celloblip {

// Receives the operator messages of TSMS::ParsePdu ("PDU ERROR (...): " +
// PDU). The application shows them in a message box; without a hook they
// are dropped. May be called from any worker thread.
using PduMessageHook = std::function<void(const std::string& message)>;
void SetPduMessageHook(PduMessageHook hook);

// The encoders' error: "Error encoding PDU: " followed by the cause.
EncodeError PduEncodeError(std::string_view cause);

// Exchanges the two characters of every pair; a final single one stays.
std::string SwapSemiOctets(std::string_view text);

// TP-DA of a number: digit count, type "81" ("91" for a leading "+"), the
// swapped digits with an "F" filler. Throws EncodeError for a character other
// than a digit (it would end up in the PDU sent to the modem) and for more
// than 20 digits.
std::string EncodeAddress(std::string_view number);

// Text of an address field (type-of-address octet + digits): alphanumeric
// senders decoded from 7-bit, international numbers with "+". Empty text when
// the field cannot be read.
std::string DecodeAddress(std::string_view field);

// Builder of one SMS-SUBMIT PDU.
class TSMSD {
public:
    std::u16string Text;          // text of the message part
    std::string MessageReference; // TP-MR; empty writes "00"
    std::string Number;           // destination, "+" for international
    bool Flash = false;           // class 0
    bool ReplyPath = false;
    bool HasHeader = false;
    std::string UserDataHeader; // hex, starting with UDHL; empty for none
    bool StatusReport = false;
    int TpduLength = 0;     // result: octets after the SMSC part (for AT+CMGS=)
    int UserDataOctets = 0; // result: octets of the user data, header included
    TSmsCoding Coding = smsCodingAuto;

    // Stores the text and resets Coding to smsCodingAuto.
    void SetText(std::u16string text);
    // Stores the header; returns whether there is one.
    bool SetUserDataHeader(std::string header);
    // The PDU hex ("00" SMSC part + TPDU); sets TpduLength and UserDataOctets.
    // Throws EncodeError("Error encoding PDU: ...") on any failure.
    std::string BuildSubmitPdu();
};

// Reader of a received SMS-DELIVER (or an SMS-SUBMIT stored in the modem),
// field by field: a view on the decoder of DecodeReceivedPdu for the tools
// that show a PDU. One instance is reused: ParsePdu first, then the getters
// in any order.
class TSMS {
public:
    bool IsSubmit = false;
    int VpLength = 0;      // hex characters of TP-VP (SUBMIT only)
    int SmscLength = 0;    // hex characters of the SMSC address
    int AddressLength = 0; // hex characters of the address digits
    int AddressPos = 0;    // position of the address's type-of-address octet
    std::string Pdu;       // GetText overwrites the user data header with zeros
    int FirstOctetPos = 0;
    std::string SecondOctet;
    int Coding = 0; // (TP-DCS >> 2) & 3
    int UserDataLength = 0;
    bool HasHeader = false;
    std::string UserDataHeader; // including UDHL, set by GetText
    int TpduLength = 0;

    // Reads the header fields. An unreadable field counts as 0 and is
    // reported through the PDU message hook; parsing goes on.
    void ParsePdu(std::string pdu);
    // Sender (or recipient of a stored SUBMIT); empty when unreadable.
    std::string GetSender() const;
    // The user data as text with normalised line breaks, as far as code page
    // 1250 holds it (DecodeReceivedPdu's `text`); "(Decoding Error)" when it
    // cannot be read.
    std::u16string GetText();
    // TP-SCTS (time zone ignored); 0 for a SUBMIT. Throws ConvertError.
    TDateTime GetTimeStamp() const;
};

// Concatenation of a PDU (element 00, 8-bit reference, or 08, 16-bit
// reference); -1 each when the PDU carries none that can be read.
struct ConcatInfo {
    int reference = -1;
    int total = -1;
    int sequence = -1;
};

// The concatenation element of the PDU's user data header (a DELIVER or a
// stored SUBMIT), wherever it stands among the header's elements. A header
// that cannot be read gives -1 each; never throws.
ConcatInfo GetConcatInfo(std::string_view pdu);

// The text of a 7-bit or UCS-2 DELIVER (or stored SUBMIT) whole, as
// DecodeReceivedPdu gives it in `text16`: Greek capitals and the other GSM
// characters code page 1250 lacks, characters outside the BMP (emoji); line
// breaks normalised to CR LF. Nothing for 8-bit or another coding, or user
// data that cannot be read.
std::optional<std::u16string> ReceivedText16(std::string_view pdu);

// TS 23.040 PDU types by TP-MTI and direction.
enum TSmsPduKind : uint8_t {
    pkDeliver = 0,
    pkDeliverReport = 1,
    pkStatusReport = 2,
    pkCommand = 3,
    pkSubmit = 4,
    pkSubmitReport = 5,
};

struct TSmsPdu {
    std::string Smsc;
    std::string Address; // TP-OA of a DELIVER, TP-RA of a STATUS-REPORT
    std::string Text;    // 7-bit user data of a DELIVER as ISO 8859-1 bytes
    uint8_t FirstOctet = 0;
    TSmsPduKind Kind = pkDeliver;
    uint8_t MessageReference = 0;
    uint8_t Status = 0;
    uint8_t ProtocolId = 0;
    uint8_t DataCoding = 0;
    TDateTime TimeStamp = 0;
};

// Fills `record` from the PDU; `incoming` reads it as sent by the service
// centre. Fields the kind does not carry keep their values. Throws
// ConvertError for hex or a time stamp that cannot be read.
void DecodeSmsPdu(bool incoming, std::string_view pdu, TSmsPdu& record);

// TP-SCTS (fourteen hex digits) turned to UTC, then to UTC+1. Throws
// ConvertError for an unreadable or impossible value.
TDateTime DecodePduTime(std::string_view hex);

// What a received PDU is, as far as reception cares. A reserved TP-MTI is
// read as a DELIVER (TS 23.040 9.2.3.1); an SMS-SUBMIT is Other.
enum class ReceivedPduKind : uint8_t { Deliver, StatusReport, Other };

// One received PDU decoded once: all that the listing, the read reply, direct
// delivery and status reports take from it.
struct ReceivedPdu {
    ReceivedPduKind kind = ReceivedPduKind::Other;
    // DELIVER: TP-OA as TSMS::GetSender gives it ("+" for an international
    // number, an alphanumeric name decoded). STATUS-REPORT: TP-RA digits as
    // DecodeSmsPdu gives them (no "+").
    std::string address;
    // DELIVER: the text with CR LF line breaks, every character the message
    // carries (Greek capitals, extension characters, surrogate pairs; 8-bit
    // data as code page 1250 keeps it), or "(Decoding Error)" /
    // "(Uwaga: Nieznany schemat kodowania)". Decoded once; `text` is made
    // from it.
    std::u16string text16;
    // DELIVER: text16 in code page 1250: what the code page lacks is "?", a
    // character outside the BMP one "?".
    std::string text;
    // DELIVER: TP-SCTS as the service centre wrote it (zone ignored, year
    // 20YY), as TSMS::GetTimeStamp. STATUS-REPORT: TP-SCTS in UTC+1, as
    // DecodePduTime. Empty when the stamp cannot be read.
    std::optional<TDateTime> timeStamp;
    bool hasHeader = false; // TP-UDHI of a DELIVER
    ConcatInfo concat;
    uint8_t messageReference = 0; // STATUS-REPORT: TP-MR of the reported SMS
    uint8_t status = 0;           // STATUS-REPORT: TP-ST
    // A field could not be read: a DELIVER's text is a marker, or a status
    // report ended before its status. The PDU belongs in the logs.
    bool damaged = false;
};

// Decodes a PDU the device received, once, into `out` (whose buffers are
// reused). Never throws: what cannot be read is left empty or marked. The
// four header fields that TSMS::ParsePdu checks are reported through the PDU
// message hook in the same words when unreadable.
void DecodeReceivedPdu(std::string_view pdu, ReceivedPdu& out);
ReceivedPdu DecodeReceivedPdu(std::string_view pdu);

} // namespace celloblip
