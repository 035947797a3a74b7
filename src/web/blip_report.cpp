/*
 * Reports a ring to the script as a GET with the caller in par1 and the own number in par2. Start
 * encodes both values, creates the request and sends it. Finished posts the outcome to the window
 * first and then runs the callback, if one was given.
 */
#include "blip_report.h"

#include "url_encoding.h"
#include "window_messages.h"

namespace celloblip {

namespace {
constexpr std::size_t kNationalDigits = 9;
} // namespace

std::string BlipCallerNumber(std::string_view number, std::string_view prefixForCountry) {
    if (prefixForCountry.empty() || !number.starts_with(prefixForCountry))
        return std::string(number);
    // With the prefix "+48", "+48123456789" becomes "123456789". Digits after the ninth are cut
    // off, and a shorter rest is returned as it is.
    return std::string(number.substr(prefixForCountry.size(), kNationalDigits));
}

void BlipReport::Start(QObject* replyWindow, const std::string& scriptUrl,
                       const std::string& caller, const std::string& ownNumber,
                       std::chrono::milliseconds timeout, Done done,
                       const std::string& extraQuery) {
    // The caller's number comes from the network: encoded, so that a "&" or
    // "#" in it cannot change the request.
    const std::string query =
        "par1=" + EncodeUrlValue(caller) + "&par2=" + EncodeUrlValue(ownNumber) + extraQuery;
    (new BlipReport(replyWindow, scriptUrl, query, timeout, std::move(done)))->Send();
}

BlipReport::BlipReport(QObject* replyWindow, std::string_view scriptUrl, std::string_view query,
                       std::chrono::milliseconds timeout, Done done)
    : ScriptRequest(replyWindow, scriptUrl, query, timeout), done_(std::move(done)) {}

void BlipReport::Finished(bool ok, const std::string& /*body*/) {
    Post(WM_SCRIPT_RESULT, ok ? LoggedUrl() : FailureText());
    if (done_) done_(ok);
}

} // namespace celloblip
