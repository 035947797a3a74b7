#include "kept_send_queue.h"

#include "kept_file.h"

#include <QFileInfo>

#include <charconv>

namespace celloblip {

namespace {

constexpr std::string_view kHeader = "# CelloBlip send queue 1";

std::string EscapeLine(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        if (c == '%')
            out += "%25";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

std::string UnescapeLine(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const std::string_view rest = line.substr(i, 3);
        if (rest == "%25" || rest == "%0D" || rest == "%0A") {
            out += rest == "%25" ? '%' : rest == "%0D" ? '\r' : '\n';
            i += 2;
        } else {
            out += line[i];
        }
    }
    return out;
}

} // namespace

std::string FormatKeptSendQueue(const std::deque<QueuedPart>& parts, bool headSent) {
    std::string text(kHeader);
    text += '\n';
    bool head = true;
    for (const QueuedPart& part : parts) {
        text += head && headSent ? 'S' : 'W';
        text += ';' + std::to_string(part.RetryCount) + ';' + EscapeLine(part.line) + '\n';
        head = false;
    }
    return text;
}

KeptSendQueueContents ParseKeptSendQueue(std::string_view text) {
    KeptSendQueueContents contents;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 4 || (line[0] != 'W' && line[0] != 'S') || line[1] != ';') continue;
        const std::size_t separator = line.find(';', 2);
        if (separator == std::string_view::npos) continue;
        int retries = 0;
        const auto [at, error] = std::from_chars(line.data() + 2, line.data() + separator, retries);
        if (error != std::errc() || at != line.data() + separator) continue;
        std::string part = UnescapeLine(line.substr(separator + 1));
        if (part.empty()) continue;
        if (line[0] == 'S')
            contents.outcomeUnknown.push_back(std::move(part));
        else
            contents.waiting.push_back({std::move(part), retries});
    }
    return contents;
}

void KeptSendQueue::SetPath(const QString& path) {
    std::lock_guard lock(mutex_);
    path_ = path;
    count_ = 0;
    if (path.isEmpty()) return;
    if (const auto text = ReadKeptFile(path))
        count_ = static_cast<int>(ParseKeptSendQueue(*text).waiting.size());
}

bool KeptSendQueue::Enabled() const {
    std::lock_guard lock(mutex_);
    return !path_.isEmpty();
}

void KeptSendQueue::Save(const SendQueueT& queue, std::optional<bool> headSent) {
    std::lock_guard lock(mutex_);
    if (path_.isEmpty()) return;
    if (headSent) headSent_ = *headSent;
    const std::deque<QueuedPart> parts = queue.Snapshot();
    QString error;
    if (!WriteKeptFile(path_, FormatKeptSendQueue(parts, headSent_), &error)) {
        if (!failing_)
            failure_ = "cannot keep the waiting SMS parts in " + path_.toStdString() + ": " +
                       error.toStdString() + "; they are lost if the program ends";
        failing_ = true;
        return;
    }
    failing_ = false;
    count_ = static_cast<int>(parts.size());
}

KeptSendQueueContents KeptSendQueue::Take() {
    std::lock_guard lock(mutex_);
    if (path_.isEmpty() || !QFileInfo::exists(path_)) return {};
    QString error;
    const auto text = ReadKeptFile(path_, &error);
    if (!text) {
        failure_ = "cannot read the waiting SMS parts in " + path_.toStdString() + ": " +
                   error.toStdString() + "; the file is left as it is";
        return {};
    }
    KeptSendQueueContents contents = ParseKeptSendQueue(*text);
    headSent_ = false;
    // The outcome-unknown parts are reported now and must not be reported
    // again at the next start.
    if (!contents.outcomeUnknown.empty())
        WriteKeptFile(path_, FormatKeptSendQueue(contents.waiting, false), &error);
    count_ = static_cast<int>(contents.waiting.size());
    return contents;
}

int KeptSendQueue::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::string KeptSendQueue::TakeFailure() {
    std::lock_guard lock(mutex_);
    std::string failure;
    failure.swap(failure_);
    return failure;
}

} // namespace celloblip
