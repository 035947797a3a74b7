#pragma once

#include <QJsonObject>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

// Events of the gateway as CloudEvents 1.0 JSON for a webhook: each is kept
// in the outbox before its source is let go, posted until the receiver
// answers 2xx, and carries the same id at every attempt and after a restart.
namespace celloblip {

class ForwardOutbox;

/// The event types the webhook knows (setting "webhook_events" names them).
namespace event_types {
inline constexpr std::string_view kSmsReceived = "sms.received";
inline constexpr std::string_view kSmsSent = "sms.sent";
inline constexpr std::string_view kSmsDelivered = "sms.delivered";
inline constexpr std::string_view kSmsFailed = "sms.failed";
inline constexpr std::string_view kSmsExpired = "sms.expired";
inline constexpr std::string_view kCallMissed = "call.missed";
inline constexpr std::string_view kDeviceState = "device.state";
inline constexpr std::string_view kUssdAnswer = "ussd.answer";
inline constexpr std::string_view kAll[] = {kSmsReceived, kSmsSent,    kSmsDelivered, kSmsFailed,
                                            kSmsExpired,  kCallMissed, kDeviceState,  kUssdAnswer};
} // namespace event_types

/// One event before the outbox gives it its id.
struct GatewayEvent {
    std::string_view type;
    int device = 0;            // 1..3; 0: the gateway as a whole
    std::int64_t unixTime = 0; // when it happened
    QJsonObject data;
};

/// "2026-12-18T06:27:04Z".
std::string Rfc3339(std::int64_t unixSeconds);
/// The event's "source": "celloblip/<host>/Cello<N>", or "celloblip/<host>"
/// for the gateway as a whole.
std::string EventSource(std::string_view hostName, int device);
/// What the outbox keeps: the CloudEvents envelope without its "id".
std::string EventEnvelope(const GatewayEvent& event, std::string_view hostName);
/// The body posted: the kept envelope with "id" set to the outbox's id
/// (compact JSON, the same bytes at every attempt); empty when the kept text
/// is no JSON object.
std::string CloudEventBody(std::string_view envelope, std::int64_t id);

/// Setting "webhook_events": type names separated by commas or blanks;
/// empty takes every type. Unknown names are left out and named.
struct EventSelection {
    bool all = true;                          // no name given
    std::set<std::string, std::less<>> types; // the known names given
    std::string unknown;                      // the names not known, as given
    bool Wants(std::string_view type) const;
};
EventSelection ParseEventSelection(std::string_view text);

/// The webhook's settings and the way into the outbox.
class EventWebhook {
public:
    explicit EventWebhook(ForwardOutbox& outbox);

    /// Settings "webhook_url" (empty: off) and "webhook_events".
    void Configure(std::string url, std::string_view events);
    const std::string& Url() const { return url_; }
    bool Enabled() const { return !url_.empty(); }
    /// Whether an event of `type` would be kept.
    bool Wants(std::string_view type) const { return Enabled() && selection_.Wants(type); }
    /// The names "webhook_events" holds that are no event type.
    const std::string& UnknownTypes() const { return selection_.unknown; }
    /// Keeps the event when it is wanted; false only when it was wanted and
    /// could not be kept.
    bool Emit(std::string_view type, int device, QJsonObject data);
    /// The wall clock in seconds (tests move it).
    void SetWallClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

private:
    ForwardOutbox& outbox_;
    std::string url_;
    EventSelection selection_;
    std::string hostName_;
    std::function<std::int64_t()> clock_;
};

} // namespace celloblip
