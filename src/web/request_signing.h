#pragma once

#include <QUrl>

#include <cstdint>
#include <string>
#include <string_view>

// Signed script requests: with a secret shared with the scripts, each
// request's query ends with "&ts=<unix seconds>&sig=<HMAC-SHA256>", so a
// script can tell the gateway's requests from anyone else's and refuse a
// replayed one.
namespace celloblip {

/// `query` followed by "&ts=<unixSeconds>&sig=<lowercase hex HMAC-SHA256
/// with `secret` over everything before "&sig=">"; an empty query gets
/// "ts=...&sig=..." alone.
std::string SignedQuery(std::string_view query, std::string_view secret, std::int64_t unixSeconds);

/// "sha256=" + the lowercase hex HMAC-SHA256 with `secret` over
/// "<unixSeconds>.<body>": the signature header of a posted event.
std::string BodySignature(std::string_view body, std::string_view secret, std::int64_t unixSeconds);

/// The secret set now (empty: requests go unsigned).
std::string RequestSecret();

/// The secret the script requests are signed with from now on (setting
/// "request_secret"); empty leaves them unsigned. Safe from any thread.
void SetRequestSecret(std::string secret);

/// `url` as it goes on the wire: its query signed with the secret set, at
/// the present time, or `url` unchanged without a secret. The signature is
/// made over the query exactly as it will be sent.
QUrl SignedRequestUrl(const QUrl& url);

} // namespace celloblip
