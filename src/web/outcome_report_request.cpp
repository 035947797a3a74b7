/*
 * Sends the outcome of one SMS to the report script as a GET. Start passes the caller's query on
 * unchanged and sends the request; Finished posts the result and then runs the callback, if there
 * is one.
 */
#include "outcome_report_request.h"

#include "window_messages.h"

namespace celloblip {

void OutcomeReportRequest::Start(QObject* replyWindow, const std::string& scriptUrl,
                                 const std::string& query, std::chrono::milliseconds timeout,
                                 Done done) {
    (new OutcomeReportRequest(replyWindow, scriptUrl, query, timeout, std::move(done)))->Send();
}

OutcomeReportRequest::OutcomeReportRequest(QObject* replyWindow, std::string_view scriptUrl,
                                           std::string_view query,
                                           std::chrono::milliseconds timeout, Done done)
    : ScriptRequest(replyWindow, scriptUrl, query, timeout), done_(std::move(done)) {}

void OutcomeReportRequest::Finished(bool ok, const std::string& /*body*/) {
    // The tag leads on success and failure alike; the answer's body is not used.
    Post(WM_SCRIPT_RESULT,
         std::string(kOutcomeReportTag) + ":" + (ok ? LoggedUrl() : FailureText()));
    if (done_) done_(ok);
}

} // namespace celloblip
