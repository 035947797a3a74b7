#include "sms_forward.h"

#include "url_encoding.h"
#include "window_messages.h"

namespace celloblip {

void SmsForward::Start(QObject* replyWindow, const std::string& scriptUrl, const ForwardedSms& sms,
                       std::chrono::milliseconds timeout, Done done,
                       const std::string& extraQuery) {
    // The device digit is encoded too: a digit stays as it is, anything else
    // read back from the outbox file cannot reach the query raw.
    const std::string query = "?cello=" + EncodeUrlValue(sms.device) +
                              "&nrtel=" + EncodeUrlValue(sms.sender) +
                              "&smstime=" + EncodeUrlValue(sms.timeStamp) +
                              "&txt=" + EncodeUrlValue(sms.text) + extraQuery;
    (new SmsForward(replyWindow, scriptUrl + query, timeout, std::move(done)))->Send();
}

SmsForward::SmsForward(QObject* replyWindow, std::string fullUrl, std::chrono::milliseconds timeout,
                       Done done)
    : ScriptRequest(replyWindow, std::move(fullUrl), timeout), done_(std::move(done)) {}

void SmsForward::Finished(bool ok, const std::string& /*body*/) {
    Post(WM_SCRIPT_RESULT, std::string(kCello2PhpTag) + ":" +
                               (ok ? FullUrl() : std::string(kScriptErrorMark) + FullUrl()));
    if (done_) done_(ok);
}

} // namespace celloblip
