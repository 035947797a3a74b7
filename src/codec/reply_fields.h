#pragma once

#include <string>
#include <string_view>

// Fields of modem replies ("+CMGL: 1,\"REC UNREAD\",...") and the two reply
// interpreters for AT+CSQ and AT+CBC (3GPP TS 27.007).
namespace celloblip {

// Removes the first field and its separator from `s` and returns the field.
// A quoted field loses its quotes ("" inside stands for one quote) and is not
// trimmed; a plain field is trimmed of spaces. Throws AbortError, leaving `s`
// unchanged, when a quoted field has no closing quote.
std::u16string NextReplyField(std::u16string& s, char16_t separator);

// Comma-separated field n (from 0), or empty text when there are fewer
// fields. Throws AbortError like NextReplyField.
std::u16string ReplyField(std::u16string_view text, int n);

// Signal strength 0-100 from a "+CSQ: r,ber" reply; 0 without the prefix.
int SignalPercent(std::string_view reply);

// "charging,percent" from a "+CBC: a,b" reply, or "0,0" without the prefix.
std::string BatteryReply(std::string_view reply);

} // namespace celloblip
