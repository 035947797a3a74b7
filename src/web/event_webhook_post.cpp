/*
 * Sends one event as an HTTP POST, with timestamp and signature headers when a request secret is
 * set. Start builds the body and headers and passes them to SendPost; Finished posts the tagged
 * outcome and then runs the callback.
 */
#include "event_webhook_post.h"

#include "request_signing.h"
#include "window_messages.h"

#include <QDateTime>

namespace celloblip {

void EventWebhookPost::Start(QObject* replyWindow, const std::string& url, const std::string& body,
                             std::chrono::milliseconds timeout, Done done) {
    PostBody post;
    post.body = QByteArray::fromStdString(body);
    post.contentType = QByteArrayLiteral("application/cloudevents+json");
    // Signed at each attempt: a receiver may refuse an old timestamp, and a
    // retry is no replay.
    if (const std::string secret = RequestSecret(); !secret.empty()) {
        // One clock reading serves both headers: the signature covers the timestamp, so a second
        // reading could differ and the receiver's check would fail.
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        post.headers.emplace_back(QByteArrayLiteral("X-CelloBlip-Timestamp"),
                                  QByteArray::number(now));
        post.headers.emplace_back(QByteArrayLiteral("X-CelloBlip-Signature"),
                                  QByteArray::fromStdString(BodySignature(body, secret, now)));
    }
    (new EventWebhookPost(replyWindow, url, timeout, std::move(done)))->SendPost(post);
}

// The event travels in the body, so the query is left empty.
EventWebhookPost::EventWebhookPost(QObject* replyWindow, std::string_view url,
                                   std::chrono::milliseconds timeout, Done done)
    : ScriptRequest(replyWindow, url, {}, timeout), done_(std::move(done)) {}

void EventWebhookPost::Finished(bool ok, const std::string& /*body*/) {
    Post(WM_SCRIPT_RESULT,
         std::string(kEventWebhookTag) + ":" + (ok ? LoggedUrl() : FailureText()));
    if (done_) done_(ok);
}

} // namespace celloblip
