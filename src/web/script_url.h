#pragma once

#include <string>
#include <string_view>

// The script URL as configured and the query the gateway adds to it: how the
// two are joined for the request, and how the result is shown in the logs.
// Both work on code page 1250 text.
namespace celloblip {

/// The script URL with the gateway's query (already value-encoded, no "?")
/// added: after "?", or after "&" when the URL has a query of its own
/// ("forward.php?key=SECRET" + "cello=1" gives
/// "forward.php?key=SECRET&cello=1"); a fragment stays last.
std::string JoinScriptQuery(std::string_view scriptUrl, std::string_view query);

/// The script URL as a log may show it: the values of its own query and any
/// user name and password in front of its host as "***". A script's key
/// lives there, and the call log is shown, kept and sent around.
std::string MaskScriptUrl(std::string_view scriptUrl);

/// The URL of a request as the logs show it: the masked script URL with the
/// gateway's query, whose values stay visible.
std::string LoggedScriptUrl(std::string_view scriptUrl, std::string_view query);

} // namespace celloblip
