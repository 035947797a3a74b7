#pragma once

#include <optional>
#include <string>
#include <string_view>

// Readers of the SIM's replies (lock, attempts left, indicators, USSD) and
// the checks of what goes into their commands. Pure: text in, values out.
namespace celloblip {

/// TS 27.005 3.2.5 "memory full".
inline constexpr int kCmsMemoryFull = 322;

/// What "AT+CPIN?" says the SIM waits for (TS 27.007 8.3).
enum class SimLock { Ready, Pin, Puk, Other };
/// The state of the first "+CPIN:" line; Other without one or for codes
/// not handled here (PH-SIM PIN, SIM PIN2 ...).
SimLock ParseSimLock(std::string_view reply);

/// PIN attempts left from "+CPINR: SIM PIN,<left>,<default>" (TS 27.007
/// 8.65) or the vendor form "+QPINC: "SC",<pin left>,<puk left>"; nothing
/// when the reply holds neither.
std::optional<int> ParsePinAttempts(std::string_view reply);

/// The 1-based position of the named indicator in an "AT+CIND=?" reply
/// ("+CIND: ("call",(0,1)),("service",(0,1)),..."); nothing when absent.
std::optional<int> ParseIndicatorIndex(std::string_view reply, std::string_view name);

/// A PIN that may go inside "AT+CPIN="..."": 4 to 8 digits.
bool IsValidPin(std::string_view pin);
/// A USSD code that may go inside "AT+CUSD=1,"...",15": digits, "*" and "#"
/// only, 2 to 40 of them, so outside input never changes the command.
bool IsValidUssdCode(std::string_view code);

/// One "+CUSD: <m>[,"<str>"[,<dcs>]]" result (TS 27.007 7.15).
struct UssdResult {
    int status = -1;  // 0 no further action, 1 more wanted, 2 ended, 4 not supported ...
    std::string text; // the string as the device wrote it (hex for UCS2)
    int dcs = -1;
};
std::optional<UssdResult> ParseUssdResult(std::string_view line);

/// The string of a "+CUSD:" as text, read in the character set AT+CSCS
/// selected: "UCS2" as hex, "GSM" as septets one per byte, anything else as
/// code page 1250 bytes (IRA is its ASCII part).
std::u16string DecodeUssdText(std::string_view text, std::string_view charset);

/// The quoted value of a "+CSCS: "<chset>"" reply, upper case; "" without one.
std::string ParseCharset(std::string_view reply);

} // namespace celloblip
