/*
 * Polls the script for its SMS list: StartListPoll refuses an unconfigured URL, Start sends the
 * request, and Finished posts the answer to the reply window.
 */
#include "Php2CelloThreadU.h"

#include "window_messages.h"

namespace celloblip {

void TPhp2CelloThread::Start(QObject* replyWindow, const std::string& scriptUrl,
                             std::chrono::milliseconds timeout) {
    (new TPhp2CelloThread(replyWindow, scriptUrl + "?getsmslist=1", timeout))->Send();
}

void TPhp2CelloThread::Finished(bool ok, const std::string& body) {
    // A failed poll posts only the word "error" as the list, with no WM_SCRIPT_RESULT.
    if (!ok) {
        Post(WM_SMS_LIST, "error");
        return;
    }
    Post(WM_SCRIPT_RESULT, std::string(kPhp2CelloTag) + ":" + FullUrl());
    Post(WM_SMS_LIST, body);
}

bool StartListPoll(QObject* replyWindow, const std::string& scriptUrl,
                   std::chrono::milliseconds timeout) {
    if (!IsScriptConfigured(scriptUrl)) return false;
    TPhp2CelloThread::Start(replyWindow, scriptUrl, timeout);
    return true;
}

} // namespace celloblip
