#pragma once

#include "script_request.h"

#include <string>

namespace celloblip {

/// The largest list answer taken unless the setting "list_max_bytes" says
/// otherwise.
inline constexpr qint64 kDefaultListMaxBytes = 4 * 1024 * 1024;

/// The list poll: GET of the script URL + "?getsmslist=1". On success posts
/// WM_SCRIPT_RESULT with "PHP2CELLO:" + full URL, then WM_SMS_LIST with the
/// answer exactly as received; on failure WM_SMS_LIST with "error", after
/// "PHP2CELLO:" + the failure text when the server's certificate was refused
/// or the answer was longer than `maxBytes`.
class SmsListPoll final : public ScriptRequest {
public:
    /// Starts one poll; the request frees itself when done.
    static void Start(QObject* replyWindow, const std::string& scriptUrl,
                      std::chrono::milliseconds timeout = kDefaultScriptTimeout,
                      qint64 maxBytes = kDefaultListMaxBytes);

private:
    SmsListPoll(QObject* replyWindow, const std::string& scriptUrl,
                std::chrono::milliseconds timeout, qint64 maxBytes);
    void Finished(bool ok, const std::string& body) override;

    qint64 maxBytes_;
};

/// One poll of the list script at `scriptUrl` (the list URL field's text,
/// unchanged), unless it is not configured; true when a poll was started.
bool StartListPoll(QObject* replyWindow, const std::string& scriptUrl,
                   std::chrono::milliseconds timeout = kDefaultScriptTimeout,
                   qint64 maxBytes = kDefaultListMaxBytes);

} // namespace celloblip
