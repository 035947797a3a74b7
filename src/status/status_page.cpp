/*
 * Builds the whole page as one string from top to bottom: head and style, the summary badge, the
 * device table, the outbox, the list's state, the log and the script that refreshes it. Both
 * LookOf functions turn a state into a word and a CSS class that kStyle must define. Causes,
 * ports, IMEIs and log lines go through HtmlEscaped; numbers and the fixed words go in as they
 * are. The script takes the first pre element for the log, so no other may come before it.
 */
#include "status_page.h"

namespace celloblip {

namespace {

// The state's word on the page and its colour.
struct StateLook {
    // Put on the page without escaping, so it must hold no HTML characters.
    const char* word;
    const char* css;
};

// Off leaves the switch for the last return, which also serves a value outside the enum; with no
// default label a compiler can warn about a state left out.
StateLook LookOf(DeviceState state) {
    switch (state) {
    case DeviceState::Ready:
        return {"gotowe", "ready"};
    case DeviceState::Degraded:
        return {"z problemem", "degraded"};
    case DeviceState::Down:
        return {"niedostępne", "down"};
    case DeviceState::Off:
        break;
    }
    return {"wyłączone", "off"};
}

// A list that does not answer is red, while one failed question is only amber.
StateLook LookOf(ListState state) {
    switch (state) {
    case ListState::Ok:
        return {"działa", "ready"};
    case ListState::Slow:
        return {"nie odpowiada, pytam rzadziej", "down"};
    case ListState::Error:
        return {"ostatnie pytanie nieudane", "degraded"};
    case ListState::Off:
        break;
    }
    return {"wyłączona", "off"};
}

// Narrow screens (a phone) scroll a wide table sideways inside its box, not
// the page; a badge never breaks in two.
constexpr const char* kStyle = R"(
body{font-family:sans-serif;margin:1em;background:#f4f5f7;color:#1d2330}
h1{font-size:1.4em;margin:0 0 .8em}
h2{font-size:1.1em;margin:1.4em 0 .5em}
.wide{overflow-x:auto;max-width:100%}
table{border-collapse:collapse;background:#fff}
th,td{border:1px solid #d5d9e0;padding:.35em .7em;text-align:left}
th{background:#e8ebf0}
.state{font-weight:bold;border-radius:.3em;padding:.1em .5em;color:#fff;white-space:nowrap}
.ready{background:#2e8540}.degraded{background:#c77c02}.down{background:#c0392b}.off{background:#7a818c}
.summary{font-size:1.05em}
pre{background:#fff;border:1px solid #d5d9e0;padding:.6em;max-height:24em;overflow:auto;
white-space:pre-wrap;font-size:.9em}
)";

// The page renews itself in place, so a reader's place (the page's and the
// log's scroll) stays; without scripts the page reloads whole.
constexpr const char* kLiveUpdate = R"(<script>
setInterval(function () {
  fetch(location.href, {cache: "no-store"}).then(function (r) { return r.text(); })
    .then(function (text) {
      var page = new DOMParser().parseFromString(text, "text/html");
      var log = document.querySelector("pre"), logTop = log ? log.scrollTop : 0;
      var x = window.scrollX, y = window.scrollY;
      document.body.innerHTML = page.body.innerHTML;
      var again = document.querySelector("pre");
      if (again) again.scrollTop = logTop;
      window.scrollTo(x, y);
    }).catch(function () {});
}, )";

// The whole gateway in one badge: ready only while every started device is;
// which device is not and why otherwise.
std::string SummaryHtml(const GatewayStatus& status) {
    std::string troubles;
    bool down = false;
    for (const DeviceView& device : status.devices) {
        // A device that is off does not count as trouble.
        if (device.state != DeviceState::Degraded && device.state != DeviceState::Down) continue;
        down = down || device.state == DeviceState::Down;
        // Degraded device 2 and down device 5 give "Cello2 z problemem; Cello5 niedostępne".
        troubles += std::string(troubles.empty() ? "" : "; ") + "Cello" +
                    std::to_string(device.device) + " " + LookOf(device.state).word;
    }
    // While the gateway is ready, waiting forwards alone turn the badge amber, since `down` stays
    // false.
    if (status.outbox.forwards > 0)
        troubles += std::string(troubles.empty() ? "" : "; ") +
                    "przekazania SMS czekają: " + std::to_string(status.outbox.forwards);
    StateLook whole{"wysyła", "ready"};
    // Not being ready outranks the rest, but the troubles are still listed after the badge.
    if (!status.Ready())
        whole = {"żadne urządzenie nie jest gotowe", "down"};
    else if (!troubles.empty())
        whole = {down ? "wysyła, część niedostępna" : "wysyła z problemem",
                 down ? "down" : "degraded"};
    std::string html = "<p class=\"summary\">Bramka: <span class=\"state " +
                       std::string(whole.css) + "\">" + whole.word + "</span>";
    if (!troubles.empty()) html += " " + HtmlEscaped(troubles);
    return html + "</p>\n";
}

} // namespace

// One pass over the input, so the ampersand of an entity just written is not escaped again; text
// already escaped would be, so callers pass it raw. The bytes of a UTF-8 letter outside ASCII
// match none of the five and go through unchanged.
std::string HtmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string StatusPageHtml(const GatewayStatus& status, const std::vector<std::string>& logLines) {
    std::string html;
    html.reserve(8192);
    // The refresh here counts in seconds and stands in noscript, so it does not reload the page
    // while the script is at work.
    html += "<!DOCTYPE html>\n<html lang=\"pl\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<noscript><meta http-equiv=\"refresh\" content=\"" +
            std::to_string(kStatusPageRefreshSeconds) +
            "\"></noscript><title>CelloBlip: stan bramki</title><style>";
    html += kStyle;
    html += "</style></head><body>\n<h1>CelloBlip: stan bramki</h1>\n";
    html += SummaryHtml(status);

    html += "<h2>Urządzenia</h2>\n<div "
            "class=\"wide\"><table><tr><th>Urządzenie</th><th>Stan</th><th>Przyczyna</th>"
            "<th>Port</th><th>IMEI</th><th>Sygnał</th><th>Części w kolejce</th></tr>\n";
    for (const DeviceView& device : status.devices) {
        const StateLook look = LookOf(device.state);
        // A negative signal means unknown and shows as a dash; 0 is a real reading and shows as
        // "0%".
        html += "<tr><td>Cello" + std::to_string(device.device) + "</td><td><span class=\"state " +
                look.css + "\">" + look.word + "</span></td><td>" + HtmlEscaped(device.cause) +
                "</td><td>" + HtmlEscaped(device.port) + "</td><td>" + HtmlEscaped(device.imei) +
                "</td><td>" + (device.signal >= 0 ? std::to_string(device.signal) + "%" : "-") +
                "</td><td>" + std::to_string(device.waitingParts) + "</td></tr>\n";
    }
    html += "</table></div>\n";

    html += "<h2>Skrzynka nadawcza</h2>\n<div class=\"wide\"><table><tr><th>Przekazania "
            "SMS</th><th>Zgłoszenia "
            "połączeń</th><th>Wyniki wysyłki</th><th>Najstarsze czeka</th></tr>\n<tr><td>" +
            std::to_string(status.outbox.forwards) + "</td><td>" +
            std::to_string(status.outbox.blips) + "</td><td>" +
            std::to_string(status.outbox.outcomes) + "</td><td>" +
            std::to_string(status.outbox.oldestAge.count()) + " s</td></tr>\n</table></div>\n";

    const StateLook list = LookOf(status.list);
    html += "<h2>Lista SMS</h2>\n<p><span class=\"state " + std::string(list.css) + "\">" +
            list.word + "</span></p>\n";

    // The newest first, so they are in view without scrolling the box.
    html += "<h2>Ostatnie wpisy dziennika</h2>\n<pre>";
    for (auto line = logLines.rbegin(); line != logLines.rend(); ++line)
        html += HtmlEscaped(*line) + "\n";
    html += "</pre>\n";
    // kLiveUpdate stops inside its setInterval call; the delay in milliseconds (5 seconds give
    // 5000) and the closing bracket finish it here. The script stands in the body it replaces, but
    // a browser does not run scripts set through innerHTML, so only the first timer keeps going.
    html += kLiveUpdate + std::to_string(kStatusPageRefreshSeconds * 1000) + ");\n</script>\n";
    html += "</body></html>\n";
    return html;
}

} // namespace celloblip
