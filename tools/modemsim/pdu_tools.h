#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The little PDU work the simulated modem does itself: checking the PDUs it is
// given, reading the few SMS-SUBMIT fields a network acts on, and writing the
// status report a network sends back. Full decoding is the gateway's job.
namespace celloblip::modemsim {

// True when the text is a non-empty, even-length run of hex digits.
bool IsHexText(std::string_view text);

// The TPDU length of a PDU in modem form (service-centre address field, then
// the TPDU), as +CMT, +CMGL and AT+CMGS count it; nullopt when the text is not
// hex, the address field is longer than the text or nothing follows it.
std::optional<int> TpduLength(std::string_view pduHex);

// What the network reads from an SMS-SUBMIT.
struct SubmitFields {
    bool statusReportRequested = false; // TP-SRR, bit 5 of the first octet
    int messageReference = 0;           // TP-MR as given by the sender
    std::string destinationField;       // TP-DA as hex: digit count, type, digits
};

// The fields of an SMS-SUBMIT in modem form; nullopt when the PDU is not hex,
// is no SMS-SUBMIT (TP-MTI 01) or ends inside the fields read.
std::optional<SubmitFields> ReadSubmit(std::string_view pduHex);

// A service-centre address field (length octet, type, swapped digits) in hex
// for a number such as "+48601000310"; "00" for an empty number.
std::string ServiceCentreField(std::string_view number);

// A TP-SCTS / TP-DT time stamp (seven swapped semi-octets) for a UTC time.
std::string TimeStampField(std::time_t utc);

// An SMS-STATUS-REPORT in modem form: service-centre field, first octet 06,
// TP-MR, TP-RA (the SUBMIT's destination field), TP-SCTS, TP-DT and TP-ST.
std::string BuildStatusReport(std::string_view serviceCentre, int messageReference,
                              std::string_view recipientField, std::time_t submitted,
                              std::time_t discharged, int status);

} // namespace celloblip::modemsim
