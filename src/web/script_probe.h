#pragma once

#include "script_request.h"

#include <functional>
#include <string>

// The operator's "Testuj" beside a script URL: one GET of the URL as typed
// (signed like every script request), and what came of it.
namespace celloblip {

class ScriptProbe final : public ScriptRequest {
public:
    /// `said` (UTF-8): "HTTP 200: <first line of the answer>" or why the
    /// request failed; `ok` when the script answered with success in time.
    using Done = std::function<void(bool ok, const std::string& said)>;

    /// Starts the request; `done` follows once, later, from the event loop.
    static void Start(const std::string& url, std::chrono::milliseconds timeout, Done done);

private:
    ScriptProbe(std::string_view url, std::chrono::milliseconds timeout, Done done);
    void Finished(bool ok, const std::string& body) override;

    Done done_;
};

/// What a probe says (UTF-8): the status and the answer's first line, cut
/// to 120 characters; or the failure with the status when there was one.
std::string ProbeOutcomeText(bool ok, int httpStatus, const std::string& body,
                             const std::string& error);

} // namespace celloblip
