#pragma once

#include <string>
#include <string_view>

namespace celloblip {

/// A code page 1250 text as one line of a log: a line break, tab, vertical
/// tab or form feed becomes a blank; any other control byte (C0, DEL, and
/// the bytes the code page gives C1 controls) becomes "\xNN". Senders, SMS
/// texts, list lines and device replies come from outside: without this an
/// alphanumeric sender holding a line break forges a line of its own in the
/// call log and the journal, and an escape sequence drives the terminal.
std::string OneLogLine(std::string_view text);

} // namespace celloblip
