#pragma once

#include "sms_status_book.h"
#include "state_store.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>
#include <string>
#include <string_view>

// The status pull: what became of an SMS by its id, and a page of the API's
// SMS, newest first, from the states the gateway keeps.
namespace celloblip {

/// GET /sms?state=&since=&limit=&after=, read.
struct SmsPageRequest {
    std::string state;       // "" for any
    std::int64_t since = 0;  // created at or after (unix seconds)
    std::int64_t limit = 50; // 1..500
    std::int64_t after = 0;  // the cursor of the page before; 0: from the newest
};

inline constexpr std::int64_t kSmsPageMaxLimit = 500;

/// Reads the query (no "?"); nothing and why in `error` for a value it
/// cannot take (an unknown state, a time that is no RFC 3339 nor unix
/// seconds, a limit out of 1..500, a cursor that is no positive number).
std::optional<SmsPageRequest> ParseSmsPageRequest(const QByteArray& query, std::string* error);

/// {"items": [...], "next": "<cursor>" or null} from the store: `next` is
/// set only when more rows follow.
QJsonObject SmsPageJson(StateStore& store, const SmsPageRequest& request);

/// The record of `key` ("api:<id>", "list:<id>") as answered; nothing when
/// it is not known (or no longer).
std::optional<QJsonObject> SmsStatusJson(const SmsStatusBook& book, std::string_view key);

} // namespace celloblip
