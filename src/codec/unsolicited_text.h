#pragma once

#include <string_view>

// How the receive step knows that a read of device text is complete.
namespace celloblip {

/// The text holds a complete line that ends an answer: "OK", "ERROR",
/// "+CMS ERROR: ..." or "+CME ERROR: ...". The same letters inside another
/// line (a name in a "+CMT:" header) do not count.
bool HasFinalResultLine(std::string_view text);

/// The text's last "+CMT:" or "+CDS:" header has no complete line after it
/// yet: its PDU line is still on its way.
bool AwaitsPduLine(std::string_view text);

/// Everything in the text can be acted on now: its last line has ended and
/// no "+CMT:"/"+CDS:" header waits for its PDU line.
bool IsCompleteUnsolicited(std::string_view text);

} // namespace celloblip
