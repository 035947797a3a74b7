#pragma once

#include "script_request.h"

#include <functional>
#include <string>

namespace celloblip {

/// The tag of a webhook request's outcome in WM_SCRIPT_RESULT.
inline constexpr std::string_view kEventWebhookTag = "WEBHOOK";

/// One event to the webhook: a POST of its CloudEvents JSON body
/// ("application/cloudevents+json"). With a request secret set the body is
/// signed: "X-CelloBlip-Timestamp: <unix seconds>" and
/// "X-CelloBlip-Signature: sha256=<hex HMAC over "<timestamp>.<body>">".
/// Delivered only by a 2xx answer. Posts WM_SCRIPT_RESULT with "WEBHOOK:" +
/// the URL or the failure.
class EventWebhookPost final : public ScriptRequest {
public:
    using Done = std::function<void(bool delivered)>;

    /// Starts one post; the request frees itself when done.
    static void Start(QObject* replyWindow, const std::string& url, const std::string& body,
                      std::chrono::milliseconds timeout, Done done);

private:
    EventWebhookPost(QObject* replyWindow, std::string_view url, std::chrono::milliseconds timeout,
                     Done done);
    void Finished(bool ok, const std::string& body) override;

    Done done_;
};

} // namespace celloblip
