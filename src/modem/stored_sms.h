#pragma once

#include "sms_pdu.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readers of what a device says about the messages in its memory: the
// headers of a listing ("+CMGL:") and of a read ("+CMGR:"), whether the line
// after a header can be its PDU, and the order the messages came in. Pure.
namespace celloblip {

/// A "+CMGL: <index>,<stat>,[<alpha>],<length>" or
/// "+CMGR: <stat>,[<alpha>],<length>" header (TS 27.005 3.4.2, 3.4.3, PDU mode).
struct StoredSmsHeader {
    std::string index;  // as written; "" for "+CMGR:", whose index is the command's
    std::string status; // <stat>: 0 received unread, 1 received read, 2/3 stored outgoing
    int length = -1;    // the TPDU's length in octets; -1 where it is not a number
};

/// The header's fields; nullopt for a line that is no such header.
std::optional<StoredSmsHeader> ReadListingHeader(std::string_view line);
std::optional<StoredSmsHeader> ReadReadHeader(std::string_view line);

/// A received message (unread or read); 2 and 3 are the user's own outgoing ones.
bool IsReceivedStatus(const std::string& status);

/// Why the line after a header cannot be its PDU ("" when it can): none came,
/// it is not hexadecimal, or it is shorter than the header's length says.
std::string PduLineFault(std::string_view pdu, int length);

/// A message read from a memory, to be handed on in the order it came.
struct ArrivedSms {
    int memoryOrder = 0; // the memory's place in the listing (SIM first)
    int index = 0;
    std::optional<TDateTime> timeStamp;
};
/// Whether `a` reached the device before `b`: by the service centre's time
/// stamp, then by memory and index (a message without a time stamp goes by
/// its place alone, before those with one).
bool ArrivedBefore(const ArrivedSms& a, const ArrivedSms& b);

} // namespace celloblip
