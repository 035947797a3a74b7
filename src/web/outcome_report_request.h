#pragma once

#include "script_request.h"

#include <functional>
#include <string>

namespace celloblip {

/// The tag of a report request's outcome in WM_SCRIPT_RESULT.
inline constexpr std::string_view kOutcomeReportTag = "SMSREPORT";

/// One outcome of a listed SMS to the report script: GET of the script URL +
/// "?" + the query (already value-encoded). Posts WM_SCRIPT_RESULT with
/// "SMSREPORT:" + full URL, or "SMSREPORT:ERROR!   " + full URL on failure.
class OutcomeReportRequest final : public ScriptRequest {
public:
    using Done = std::function<void(bool delivered)>;

    /// Starts one report; the request frees itself when done.
    static void Start(QObject* replyWindow, const std::string& scriptUrl, const std::string& query,
                      std::chrono::milliseconds timeout, Done done);

private:
    OutcomeReportRequest(QObject* replyWindow, std::string_view scriptUrl, std::string_view query,
                         std::chrono::milliseconds timeout, Done done);
    void Finished(bool ok, const std::string& body) override;

    Done done_;
};

} // namespace celloblip
