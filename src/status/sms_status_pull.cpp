/*
 * Turns a query string into a checked page request, fetches that page from the store, and looks
 * one SMS up in the status book. The two ends of paging meet in a cursor: the page's `next` is the
 * sequence number of its last row, the client sends it back as `after`, and it goes to the store
 * as `before`. A bad value stops the parse at once with a reason; a value not given keeps its
 * default.
 */
#include "sms_status_pull.h"

#include "qt_datetime.h"

#include <QJsonArray>
#include <QUrlQuery>

#include <algorithm>
#include <charconv>

namespace celloblip {

namespace {

// The whole text must be a number: from_chars skips no blanks and takes no plus sign, "12a" fails
// because its end is not reached, and an overflow fails with an error. A minus sign passes, so
// callers check the range.
std::optional<std::int64_t> WholeNumber(const QString& text) {
    const std::string digits = text.toStdString();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// RFC 3339 (with its offset or "Z") or unix seconds.
std::optional<std::int64_t> TimeOf(const QString& text) {
    // A date such as 2024-05-01T10:00:00Z fails as a number at its first dash, so trying seconds
    // first does not misread it.
    if (const auto seconds = WholeNumber(text)) return seconds;
    return Rfc3339Seconds(text);
}

} // namespace

std::optional<SmsPageRequest> ParseSmsPageRequest(const QByteArray& query, std::string* error) {
    const QUrlQuery items(QString::fromUtf8(query));
    SmsPageRequest request;
    const auto fail = [error](std::string why) -> std::optional<SmsPageRequest> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (items.hasQueryItem(QStringLiteral("state"))) {
        request.state =
            items.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toStdString();
        if (std::ranges::find(sms_states::kAll, request.state) == std::end(sms_states::kAll))
            return fail("state must be one of queued, scheduled, sending, sent, delivered, "
                        "failed, expired, unknown");
    }
    if (items.hasQueryItem(QStringLiteral("since"))) {
        const auto since =
            TimeOf(items.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded));
        if (!since) return fail("since must be an RFC 3339 time or unix seconds");
        request.since = *since;
    }
    if (items.hasQueryItem(QStringLiteral("limit"))) {
        const auto limit =
            WholeNumber(items.queryItemValue(QStringLiteral("limit"), QUrl::FullyDecoded));
        if (!limit || *limit < 1 || *limit > kSmsPageMaxLimit)
            return fail("limit must be a whole number from 1 to 500");
        request.limit = *limit;
    }
    if (items.hasQueryItem(QStringLiteral("after"))) {
        const auto after =
            WholeNumber(items.queryItemValue(QStringLiteral("after"), QUrl::FullyDecoded));
        if (!after || *after < 1) return fail("after must be the next cursor of an earlier page");
        request.after = *after;
    }
    return request;
}

QJsonObject SmsPageJson(StateStore& store, const SmsPageRequest& request) {
    SmsStatusQuery query;
    query.source = "api";
    query.state = request.state;
    query.since = request.since;
    query.before = request.after;
    query.limit = request.limit + 1; // one more tells whether a next page exists
    std::vector<SmsStatusRow> rows = store.SmsStatusPage(query);
    const bool more = static_cast<std::int64_t>(rows.size()) > request.limit;
    // With a limit of 2 and rows 9, 8 and 7, row 7 is cut off and `next` becomes "8". The limit
    // must be at least 1, or no last row would remain.
    if (more) rows.resize(static_cast<std::size_t>(request.limit));
    QJsonArray items;
    // A row whose text gives no record is skipped, so a page can hold fewer items than the limit
    // while `next` is set.
    for (const SmsStatusRow& row : rows)
        if (const auto record = RecordFromText(row.body)) items.append(RecordJson(*record));
    return {{QStringLiteral("items"), items},
            {QStringLiteral("next"),
             more ? QJsonValue(QString::number(rows.back().seq)) : QJsonValue(QJsonValue::Null)}};
}

std::optional<QJsonObject> SmsStatusJson(const SmsStatusBook& book, std::string_view key) {
    const auto record = book.Find(key);
    if (!record) return std::nullopt;
    return RecordJson(*record);
}

} // namespace celloblip
