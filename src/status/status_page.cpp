#include "status_page.h"

namespace celloblip {

namespace {

// The state's word on the page and its colour.
struct StateLook {
    const char* word;
    const char* css;
};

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

constexpr const char* kStyle = R"(
body{font-family:sans-serif;margin:1.5em;background:#f4f5f7;color:#1d2330}
h1{font-size:1.4em;margin:0 0 .8em}
h2{font-size:1.1em;margin:1.4em 0 .5em}
table{border-collapse:collapse;background:#fff;min-width:40em}
th,td{border:1px solid #d5d9e0;padding:.35em .7em;text-align:left}
th{background:#e8ebf0}
.state{font-weight:bold;border-radius:.3em;padding:.1em .5em;color:#fff}
.ready{background:#2e8540}.degraded{background:#c77c02}.down{background:#c0392b}.off{background:#7a818c}
.summary{font-size:1.05em}
pre{background:#fff;border:1px solid #d5d9e0;padding:.6em;max-height:24em;overflow:auto;
white-space:pre-wrap;font-size:.9em}
)";

} // namespace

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
    html += "<!DOCTYPE html>\n<html lang=\"pl\"><head><meta charset=\"utf-8\">"
            "<meta http-equiv=\"refresh\" content=\"" +
            std::to_string(kStatusPageRefreshSeconds) +
            "\"><title>CelloBlip: stan bramki</title><style>";
    html += kStyle;
    html += "</style></head><body>\n<h1>CelloBlip: stan bramki</h1>\n";
    const StateLook whole = status.Ready() ? StateLook{"wysyła", "ready"}
                                           : StateLook{"żadne urządzenie nie jest gotowe", "down"};
    html += "<p class=\"summary\">Bramka: <span class=\"state " + std::string(whole.css) + "\">" +
            whole.word + "</span></p>\n";

    html += "<h2>Urządzenia</h2>\n<table><tr><th>Urządzenie</th><th>Stan</th><th>Przyczyna</th>"
            "<th>Port</th><th>IMEI</th><th>Sygnał</th><th>Części w kolejce</th></tr>\n";
    for (const DeviceView& device : status.devices) {
        const StateLook look = LookOf(device.state);
        html += "<tr><td>Cello" + std::to_string(device.device) + "</td><td><span class=\"state " +
                look.css + "\">" + look.word + "</span></td><td>" + HtmlEscaped(device.cause) +
                "</td><td>" + HtmlEscaped(device.port) + "</td><td>" + HtmlEscaped(device.imei) +
                "</td><td>" + (device.signal >= 0 ? std::to_string(device.signal) + "%" : "-") +
                "</td><td>" + std::to_string(device.waitingParts) + "</td></tr>\n";
    }
    html += "</table>\n";

    html += "<h2>Skrzynka nadawcza</h2>\n<table><tr><th>Przekazania SMS</th><th>Zgłoszenia "
            "połączeń</th><th>Wyniki wysyłki</th><th>Najstarsze czeka</th></tr>\n<tr><td>" +
            std::to_string(status.outbox.forwards) + "</td><td>" +
            std::to_string(status.outbox.blips) + "</td><td>" +
            std::to_string(status.outbox.outcomes) + "</td><td>" +
            std::to_string(status.outbox.oldestAge.count()) + " s</td></tr>\n</table>\n";

    const StateLook list = LookOf(status.list);
    html += "<h2>Lista SMS</h2>\n<p><span class=\"state " + std::string(list.css) + "\">" +
            list.word + "</span></p>\n";

    html += "<h2>Ostatnie wpisy dziennika</h2>\n<pre>";
    for (const std::string& line : logLines)
        html += HtmlEscaped(line) + "\n";
    html += "</pre>\n</body></html>\n";
    return html;
}

} // namespace celloblip
