#pragma once

#include "script_request.h"

#include <string>

namespace celloblip {

/// The list poll: GET of the script URL + "?getsmslist=1". On success posts
/// WM_SCRIPT_RESULT with "PHP2CELLO:" + full URL, then WM_SMS_LIST with the
/// answer exactly as received; on failure WM_SMS_LIST with "error", after
/// "PHP2CELLO:" + the failure text when the server's certificate was refused.
class SmsListPoll final : public ScriptRequest {
public:
    /// Starts one poll; the request frees itself when done.
    static void Start(QObject* replyWindow, const std::string& scriptUrl,
                      std::chrono::milliseconds timeout = kDefaultScriptTimeout);

private:
    using ScriptRequest::ScriptRequest;
    void Finished(bool ok, const std::string& body) override;
};

/// One poll of the list script at `scriptUrl` (the list URL field's text,
/// unchanged), unless it is not configured; true when a poll was started.
bool StartListPoll(QObject* replyWindow, const std::string& scriptUrl,
                   std::chrono::milliseconds timeout = kDefaultScriptTimeout);

} // namespace celloblip
