#include "sms_list_poll.h"

#include "window_messages.h"

namespace celloblip {

void SmsListPoll::Start(QObject* replyWindow, const std::string& scriptUrl,
                        std::chrono::milliseconds timeout) {
    (new SmsListPoll(replyWindow, scriptUrl, "getsmslist=1", timeout))->Send();
}

void SmsListPoll::Finished(bool ok, const std::string& body) {
    if (!ok) {
        // A certificate fault is for the operator, not a script that is down.
        if (TlsRefused()) Post(WM_SCRIPT_RESULT, std::string(kPhp2CelloTag) + ":" + FailureText());
        Post(WM_SMS_LIST, "error");
        return;
    }
    Post(WM_SCRIPT_RESULT, std::string(kPhp2CelloTag) + ":" + LoggedUrl());
    Post(WM_SMS_LIST, body);
}

bool StartListPoll(QObject* replyWindow, const std::string& scriptUrl,
                   std::chrono::milliseconds timeout) {
    if (!IsScriptConfigured(scriptUrl)) return false;
    SmsListPoll::Start(replyWindow, scriptUrl, timeout);
    return true;
}

} // namespace celloblip
