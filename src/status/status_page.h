#pragma once

#include "gateway_status.h"

#include <string>
#include <vector>

// The page of GET /: the gateway at a glance for a person, in Polish, with
// its own style and nothing fetched from elsewhere, reloading itself.
namespace celloblip {

/// How often the page reloads itself.
inline constexpr int kStatusPageRefreshSeconds = 5;

/// The page for `status` with `logLines` (UTF-8, oldest first) at its end.
std::string StatusPageHtml(const GatewayStatus& status, const std::vector<std::string>& logLines);

/// `text` with the five characters HTML gives a meaning escaped.
std::string HtmlEscaped(std::string_view text);

} // namespace celloblip
