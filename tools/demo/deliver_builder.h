#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// SMS-DELIVER PDUs in modem form, as a network hands them to a phone: what
// the demo feeds its simulated devices.
namespace celloblip::demo {

// The PDUs of one message from `sender` (digits, "+" for international): one
// PDU when the text fits, else parts with a concatenation header carrying
// `reference`. 7-bit when every character is in the GSM alphabet, else UCS-2
// (Polish letters are not in it).
std::vector<std::string> BuildDeliverPdus(std::string_view sender, std::u16string_view text,
                                          int reference, std::time_t sent);

} // namespace celloblip::demo
