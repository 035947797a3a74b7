/*
 * Builds CloudEvents JSON from gateway events and hands the wanted ones to the outbox. Emit checks
 * the type against the URL and selection left by Configure, takes the time, wraps everything in an
 * envelope without an id and passes it to ReportEvent. The id is the outbox's row number, not
 * known until the row is stored, so CloudEventBody adds it when the outbox posts. Until Configure
 * has set a URL, Emit keeps nothing.
 */
#include "event_webhook.h"

#include "forward_outbox.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSysInfo>

#include <algorithm>

namespace celloblip {

namespace {

// Passes the length along, since a string_view need not end in a null byte.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::string Rfc3339(std::int64_t unixSeconds) {
    return QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

std::string EventSource(std::string_view hostName, int device) {
    std::string source = "celloblip/" + std::string(hostName);
    // Device 2 on host "gw" gives "celloblip/gw/Cello2"; 0 leaves the source at "celloblip/gw".
    if (device > 0) source += "/Cello" + std::to_string(device);
    return source;
}

std::string EventEnvelope(const GatewayEvent& event, std::string_view hostName) {
    QJsonObject envelope{
        {QStringLiteral("specversion"), QStringLiteral("1.0")},
        {QStringLiteral("type"), Q(event.type)},
        {QStringLiteral("source"), Q(EventSource(hostName, event.device))},
        {QStringLiteral("time"), Q(Rfc3339(event.unixTime))},
        {QStringLiteral("datacontenttype"), QStringLiteral("application/json")},
        {QStringLiteral("data"), event.data},
    };
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact).toStdString();
}

std::string CloudEventBody(std::string_view envelope, std::int64_t id) {
    const QJsonDocument kept = QJsonDocument::fromJson(
        QByteArray(envelope.data(), static_cast<qsizetype>(envelope.size())));
    if (!kept.isObject()) return {};
    QJsonObject event = kept.object();
    // CloudEvents wants the id as a string, so the number is converted.
    event.insert(QStringLiteral("id"), QString::number(id));
    return QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString();
}

bool EventSelection::Wants(std::string_view type) const {
    return all || types.contains(type);
}

EventSelection ParseEventSelection(std::string_view text) {
    EventSelection selection;
    std::size_t at = 0;
    while (at < text.size()) {
        // Without a further separator find_first_of gives npos; min cuts that to the text's end,
        // and `at` then passes the size and ends the loop.
        const std::size_t end = std::min(text.find_first_of(", \t", at), text.size());
        const std::string_view name = text.substr(at, end - at);
        at = end + 1;
        // The comma and blank in "sms.sent, sms.failed" leave an empty name between them, which
        // must not count as a name given.
        if (name.empty()) continue;
        // Only unknown names choose nothing rather than everything.
        selection.all = false;
        if (std::ranges::find(event_types::kAll, name) != std::end(event_types::kAll)) {
            selection.types.emplace(name);
        } else {
            if (!selection.unknown.empty()) selection.unknown += ", ";
            selection.unknown += name;
        }
    }
    return selection;
}

EventWebhook::EventWebhook(ForwardOutbox& outbox)
    : outbox_(outbox), hostName_(QSysInfo::machineHostName().toStdString()) {}

void EventWebhook::Configure(std::string url, std::string_view events) {
    url_ = std::move(url);
    selection_ = ParseEventSelection(events);
}

bool EventWebhook::Emit(std::string_view type, int device, QJsonObject data) {
    // An unwanted event counts as success, so the caller does not take it for one that could not
    // be kept.
    if (!Wants(type)) return true;
    const std::int64_t now = clock_ ? clock_() : QDateTime::currentSecsSinceEpoch();
    return outbox_.ReportEvent(
        EventEnvelope(GatewayEvent{type, device, now, std::move(data)}, hostName_));
}

} // namespace celloblip
