/*
 * Fetches the SMS list from a script and reports the outcome to the reply window as posted
 * messages. StartListPoll() checks the URL before a request is created, and Finished() posts one
 * WM_SMS_LIST as its last message, whether the poll worked or not.
 */
#include "sms_list_poll.h"

#include "cp1250.h"
#include "window_messages.h"

namespace celloblip {

SmsListPoll::SmsListPoll(QObject* replyWindow, const std::string& scriptUrl,
                         std::chrono::milliseconds timeout, qint64 maxBytes)
    : ScriptRequest(replyWindow, scriptUrl, "getsmslist=1", timeout), maxBytes_(maxBytes) {
    // The base class enforces the bound while reading; `maxBytes_` keeps the number for the
    // failure text.
    SetMaxAnswerBytes(maxBytes);
}

void SmsListPoll::Start(QObject* replyWindow, const std::string& scriptUrl,
                        std::chrono::milliseconds timeout, qint64 maxBytes) {
    (new SmsListPoll(replyWindow, scriptUrl, timeout, maxBytes))->Send();
}

void SmsListPoll::Finished(bool ok, const std::string& body) {
    if (!ok) {
        // A certificate fault or a list past its bound is for the operator,
        // not a script that is down.
        if (TlsRefused()) Post(WM_SCRIPT_RESULT, std::string(kPhp2CelloTag) + ":" + FailureText());
        // FailureText() gives a reason only for a certificate fault, so this one is built here,
        // its literals converted to match the code page 1250 URL.
        if (TooLong())
            Post(WM_SCRIPT_RESULT,
                 std::string(kPhp2CelloTag) + ":" + std::string(kScriptErrorMark) + LoggedUrl() +
                     std::string(kScriptReasonMark) + Utf8ToCp1250("odpowiedź listy dłuższa niż ") +
                     std::to_string(maxBytes_) +
                     Utf8ToCp1250(" B (list_max_bytes), odrzucona; skrypt listy ma podawać mniej "
                                  "SMS naraz"));
        // Posted for every failure; for a plain timeout it is the only message.
        Post(WM_SMS_LIST, "error");
        return;
    }
    Post(WM_SCRIPT_RESULT, std::string(kPhp2CelloTag) + ":" + LoggedUrl());
    Post(WM_SMS_LIST, body);
}

bool StartListPoll(QObject* replyWindow, const std::string& scriptUrl,
                   std::chrono::milliseconds timeout, qint64 maxBytes) {
    // On false no message follows, so the caller must not wait for one.
    if (!IsScriptConfigured(scriptUrl)) return false;
    SmsListPoll::Start(replyWindow, scriptUrl, timeout, maxBytes);
    return true;
}

} // namespace celloblip
