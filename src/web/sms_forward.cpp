#include "sms_forward.h"

#include "url_encoding.h"
#include "window_messages.h"

namespace celloblip {

void SmsForward::Start(QObject* replyWindow, const std::string& scriptUrl, const ForwardedSms& sms,
                       std::chrono::milliseconds timeout, Done done,
                       const std::string& extraQuery) {
    // The device digit is encoded too: a digit stays as it is, anything else
    // read back from the outbox file cannot reach the query raw.
    const std::string query = "cello=" + EncodeUrlValue(sms.device) +
                              "&nrtel=" + EncodeUrlValue(sms.sender) +
                              "&smstime=" + EncodeUrlValue(sms.timeStamp) +
                              "&txt=" + EncodeUrlValue(sms.text) + extraQuery;
    (new SmsForward(replyWindow, scriptUrl, query, timeout, std::move(done)))->Send();
}

SmsForward::SmsForward(QObject* replyWindow, std::string_view scriptUrl, std::string_view query,
                       std::chrono::milliseconds timeout, Done done)
    : ScriptRequest(replyWindow, scriptUrl, query, timeout), done_(std::move(done)) {}

void SmsForward::Finished(bool ok, const std::string& /*body*/) {
    Post(WM_SCRIPT_RESULT, std::string(kCello2PhpTag) + ":" + (ok ? LoggedUrl() : FailureText()));
    if (done_) done_(ok);
}

} // namespace celloblip
