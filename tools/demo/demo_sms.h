#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// The SMS PDUs of the demo: SMS-DELIVERs in modem form, as a network hands
// them to a phone, for the simulated devices; and a readable line for the
// SMS-SUBMITs the gateway gives them to send.
namespace celloblip::demo {

// The PDUs of one message from `sender` (digits, "+" for international): one
// PDU when the text fits, else parts with a concatenation header carrying
// `reference`. 7-bit when every character is in the GSM alphabet, else UCS-2
// (Polish letters are not in it).
std::vector<std::string> BuildDeliverPdus(std::string_view sender, std::u16string_view text,
                                          int reference, std::time_t sent);

// "to NUMBER: text" for a PDU given to AT+CMGS ("part 1/2" added for a part).
std::string DescribeSentPdu(const std::string& pdu);

} // namespace celloblip::demo
