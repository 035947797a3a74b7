#pragma once

#include "gateway_status.h"

#include <QByteArray>

#include <optional>
#include <string>

// The body of POST /sms: a JSON object read into an ApiSms, or the reason it
// cannot be one, for the caller to fix.
namespace celloblip {

/// Longest text the API takes, in characters (the splitter makes ten 7-bit
/// parts of it at most).
inline constexpr int kApiSmsMaxTextLength = 1530;

/// The longest ttl taken (30 days): beyond it an SMS is stale anyway.
inline constexpr std::int64_t kApiSmsMaxTtl = 30 * 86400;

struct ApiSmsRequest {
    std::optional<ApiSms> sms;
    std::string error; // English, for the caller; empty when sms is set
};

/// {"id":"<1-64 of A-Z a-z 0-9 . _ ->","device":0-3,"number":"…","text":"…",
/// "flash":false,"polish":true,"ttl":<seconds>|"valid_until":"<RFC 3339>",
/// "priority":"normal"|"high"}: id, number and text required; device 0,
/// flash false, polish true, no time limit and normal priority unless given;
/// any other field is an error.
/// The number must be digits once blanks, dashes, dots, slashes and
/// brackets are gone, after an optional "+" or "00".
ApiSmsRequest ParseApiSmsRequest(const QByteArray& body);

} // namespace celloblip
