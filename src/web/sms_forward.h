#pragma once

#include "script_request.h"

#include <functional>
#include <string>

namespace celloblip {

/// A received SMS as it is forwarded to the script (code page 1250 text).
struct ForwardedSms {
    std::string device;    // "1", "2" or "3"
    std::string sender;    // TelNr of the received SMS
    std::string timeStamp; // its time stamp as text
    std::string text;
    // Sender and text are UTF-8 bytes rather than code page 1250 (setting
    // "forward_charset"), so the script gets every character.
    bool utf8 = false;

    bool operator==(const ForwardedSms&) const = default;
};

/// The SMS forwarder: GET of the script URL + "?cello=" + device + "&nrtel="
/// + sender + "&smstime=" + time stamp + "&txt=" + text, every value
/// value-encoded. Posts WM_SCRIPT_RESULT with "CELLO2PHP:" + full URL, or
/// "CELLO2PHP:ERROR!   " + full URL when the request failed.
class SmsForward final : public ScriptRequest {
public:
    /// Called after the outcome is posted: true when the script accepted it.
    using Done = std::function<void(bool delivered)>;

    /// Starts one forward; the request frees itself when done. `extraQuery`
    /// ("&name=value"...) follows the forward's own parameters.
    static void Start(QObject* replyWindow, const std::string& scriptUrl, const ForwardedSms& sms,
                      std::chrono::milliseconds timeout = kDefaultScriptTimeout, Done done = {},
                      const std::string& extraQuery = {});

private:
    SmsForward(QObject* replyWindow, std::string_view scriptUrl, std::string_view query,
               std::chrono::milliseconds timeout, Done done);
    void Finished(bool ok, const std::string& body) override;

    Done done_;
};

} // namespace celloblip
