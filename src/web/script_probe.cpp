/*
 * Runs one trial GET of a script URL and turns its outcome into a single line of text for display.
 * The base class drives the request and calls Finished(), which hands status, body and error to
 * ProbeOutcomeText(); that function uses its arguments alone.
 */
#include "script_probe.h"

#include "cp1250.h"
#include "text_lines.h"

#include <QString>
#include <QStringDecoder>

namespace celloblip {

namespace {

constexpr std::size_t kShownCharacters = 120;

bool IsUtf8(const std::string& text) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder returns a lazy object, and converting it to a QString is what runs the decode
    // and sets the error flag, so the unused variable must stay.
    [[maybe_unused]] const QString decoded = decoder(QByteArrayView(text.data(), text.size()));
    return !decoder.hasError();
}

} // namespace

void ScriptProbe::Start(const std::string& url, std::chrono::milliseconds timeout, Done done) {
    (new ScriptProbe(url, timeout, std::move(done)))->Send();
}

// There is no reply window and no added query: the outcome leaves through `done_` only.
ScriptProbe::ScriptProbe(std::string_view url, std::chrono::milliseconds timeout, Done done)
    : ScriptRequest(nullptr, url, {}, timeout), done_(std::move(done)) {}

void ScriptProbe::Finished(bool ok, const std::string& body) {
    if (done_) done_(ok, ProbeOutcomeText(ok, HttpStatus(), body, ErrorText()));
}

std::string ProbeOutcomeText(bool ok, int httpStatus, const std::string& body,
                             const std::string& error) {
    const std::string status = httpStatus > 0 ? "HTTP " + std::to_string(httpStatus) : "";
    if (!ok) {
        const std::string why = error.empty() ? "brak odpowiedzi" : error;
        return status.empty() ? why : status + ": " + why;
    }
    const std::vector<std::string> lines = SplitLines(body);
    const std::string raw = lines.empty() ? std::string() : Trim(lines.front());
    // Scripts answer in code page 1250 or UTF-8; shown as UTF-8 either way.
    QString line =
        IsUtf8(raw) ? QString::fromStdString(raw) : QString::fromStdString(Cp1250ToUtf8(raw));
    // Measured after decoding, in UTF-16 units, so no UTF-8 sequence is cut: 120 units stay whole,
    // 121 become 120 plus the dots.
    if (line.size() > static_cast<qsizetype>(kShownCharacters))
        line = line.left(kShownCharacters) + QStringLiteral("...");
    const std::string first = line.toStdString();
    return (status.empty() ? "OK" : status) + ": " + (first.empty() ? "(pusta odpowiedź)" : first);
}

} // namespace celloblip
