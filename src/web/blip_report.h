#pragma once

#include "script_request.h"

#include <functional>
#include <string>
#include <string_view>

namespace celloblip {

/// The caller to report for a ring: a number that begins with the device's
/// country prefix ("+48") is cut to the nine national digits after it; any
/// other number ("unknown" for a withheld caller, a foreign number) stays as
/// the device reported it.
std::string BlipCallerNumber(std::string_view number, std::string_view prefixForCountry);

/// The blip report: GET of the script URL + "?par1=" + caller + "&par2=" +
/// own number, both value-encoded. Posts WM_SCRIPT_RESULT with the full URL,
/// or with "ERROR!   " + full URL when the request failed.
class BlipReport final : public ScriptRequest {
public:
    /// Called after the outcome is posted: true when the script accepted it.
    using Done = std::function<void(bool delivered)>;

    /// Starts one report; the request frees itself when done. `extraQuery`
    /// ("&name=value"...) follows the report's own parameters.
    static void Start(QObject* replyWindow, const std::string& scriptUrl, const std::string& caller,
                      const std::string& ownNumber,
                      std::chrono::milliseconds timeout = kDefaultScriptTimeout, Done done = {},
                      const std::string& extraQuery = {});

private:
    BlipReport(QObject* replyWindow, std::string_view scriptUrl, std::string_view query,
               std::chrono::milliseconds timeout, Done done);
    void Finished(bool ok, const std::string& body) override;

    Done done_;
};

} // namespace celloblip
