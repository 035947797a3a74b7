/*
 * Keeps SMS forwards in memory and in a text file until the script accepts them. Forward adds an
 * entry, saves and sends it; the outcome returns to Finished, which erases the entry or leaves it
 * waiting. RetryNow, run by the timer and after a success, sends one waiting entry at a time, with
 * retrying_ as its guard. Save rewrites the whole file whenever an entry is added or removed.
 */
#include "forward_outbox.h"

#include "url_encoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

#include <algorithm>
#include <array>

namespace celloblip {

namespace {

constexpr char kFieldSeparator = ';';
// Load skips this line because of its "#", so it does not land among the unreadable lines and Save
// can write it afresh.
constexpr std::string_view kHeader = "# CelloBlip forward outbox 1";

// Empty parts are kept: "a;;b" gives three parts and an empty text gives one. The parts are views
// into `text` and must not outlive it.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

std::string FormatOutboxLine(const TForwardedSms& sms) {
    return EncodeUrlValue(sms.device) + kFieldSeparator + EncodeUrlValue(sms.sender) +
           kFieldSeparator + EncodeUrlValue(sms.timeStamp) + kFieldSeparator +
           EncodeUrlValue(sms.text);
}

std::optional<TForwardedSms> ParseOutboxLine(std::string_view line) {
    // Split before decoding: a ";" inside a field is still escaped here and cannot be taken for a
    // separator.
    const std::vector<std::string_view> fields = SplitAt(line, kFieldSeparator);
    if (fields.size() != 4) return std::nullopt;
    std::array<std::string, 4> values;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto value = DecodeUrlValue(fields[i]);
        if (!value) return std::nullopt;
        values[i] = std::move(*value);
    }
    return TForwardedSms{values[0], values[1], values[2], values[3]};
}

QString TForwardOutbox::DefaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/forward_outbox.txt");
}

TForwardOutbox::TForwardOutbox(QObject* replyWindow, ScriptUrl scriptUrl, QString filePath,
                               std::chrono::milliseconds retryInterval,
                               std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), replyWindow_(replyWindow), scriptUrl_(std::move(scriptUrl)),
      filePath_(std::move(filePath)), timeout_(timeout) {
    // Loading emits no WaitingChanged and sends nothing; the entries read wait for the timer, a
    // successful forward or a call of RetryNow.
    Load();
    connect(&retryTimer_, &QTimer::timeout, this, &TForwardOutbox::RetryNow);
    retryTimer_.start(retryInterval);
}

TForwardOutbox::~TForwardOutbox() = default;

bool TForwardOutbox::Forward(const TForwardedSms& sms) {
    if (!IsScriptConfigured(CurrentScriptUrl())) return false;
    // Written before it is sent: a crash during the request loses nothing.
    entries_.push_back(Entry{nextSerial_++, sms, true});
    Save();
    Send(entries_.back());
    return true;
}

void TForwardOutbox::RetryNow() {
    // Only one waiting entry is in flight at a time. First attempts do not set retrying_ and may
    // run beside it.
    if (retrying_ || !IsScriptConfigured(CurrentScriptUrl())) return;
    // New entries go to the back, so the first one past its first attempt is the oldest. A failed
    // retry keeps its place and is chosen again next time.
    const auto oldest = std::find_if(entries_.begin(), entries_.end(),
                                     [](const Entry& entry) { return !entry.firstAttempt; });
    if (oldest == entries_.end()) return;
    // Set before Send, so that an outcome arriving during the call could still clear it.
    retrying_ = true;
    Send(*oldest);
}

int TForwardOutbox::WaitingCount() const {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [](const Entry& entry) { return !entry.firstAttempt; }));
}

std::string TForwardOutbox::CurrentScriptUrl() const {
    return scriptUrl_ ? scriptUrl_() : std::string();
}

void TForwardOutbox::Send(const Entry& entry) {
    // The callback carries the serial because entries_ can change while the request runs, which
    // would leave a reference or iterator dangling. The QPointer turns null when the outbox is
    // destroyed, so a late outcome is ignored.
    const std::uint64_t serial = entry.serial;
    QPointer<TForwardOutbox> self(this);
    Tcello2PhpThread::Start(replyWindow_, CurrentScriptUrl(), entry.sms, timeout_,
                            [self, serial](bool delivered) {
                                if (self) self->Finished(serial, delivered);
                            });
}

void TForwardOutbox::Finished(std::uint64_t serial, bool delivered) {
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [serial](const Entry& e) { return e.serial == serial; });
    if (entry == entries_.end()) return;
    // Read now, because the entry may be erased below.
    const bool wasRetry = !entry->firstAttempt;
    // Cleared before the call of RetryNow below, which would otherwise return at once.
    if (wasRetry) retrying_ = false;
    if (delivered) {
        entries_.erase(entry);
        Save();
        // A forward accepted at its first attempt was not counted as waiting, so the count has not
        // changed.
        if (wasRetry) emit WaitingChanged(WaitingCount());
        // The script is reachable again: the waiting ones need not wait.
        RetryNow();
    } else if (!wasRetry) {
        // From here on RetryNow can pick the entry. No Save is needed, as this flag is not in the
        // file. A retry that fails changes nothing and waits for the next trigger.
        entry->firstAttempt = false;
        emit WaitingChanged(WaitingCount());
    }
}

// The file does not tell running forwards from waiting ones, so each entry read back counts as
// waiting and gets a new serial.
void TForwardOutbox::Load() {
    QFile file(filePath_);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("forward outbox: cannot read %s: %s", qPrintable(filePath_),
                 qPrintable(file.errorString()));
        return;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n')) line.chop(1);
        if (line.isEmpty() || line.startsWith('#')) continue;
        std::string text = line.toStdString();
        if (auto sms = ParseOutboxLine(text))
            entries_.push_back(Entry{nextSerial_++, std::move(*sms), false});
        else
            unreadable_.push_back(std::move(text));
    }
    if (!unreadable_.empty())
        qWarning("forward outbox: %zu unreadable lines in %s kept as they are", unreadable_.size(),
                 qPrintable(filePath_));
}

void TForwardOutbox::Save() const {
    // QSaveFile does not create missing folders, so without this the first save into a new data
    // folder would fail.
    QDir().mkpath(QFileInfo(filePath_).absolutePath());
    QSaveFile file(filePath_);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("forward outbox: cannot write %s: %s", qPrintable(filePath_),
                 qPrintable(file.errorString()));
        return;
    }
    std::string contents(kHeader);
    contents += '\n';
    for (const Entry& entry : entries_)
        contents += FormatOutboxLine(entry.sms) + '\n';
    // These lines move behind the entries, wherever they stood in the file before.
    for (const std::string& line : unreadable_)
        contents += line + '\n';
    file.write(contents.data(), static_cast<qint64>(contents.size()));
    // Not committed, the old file stays in place; the entries stay in memory
    // and the next change writes them again.
    if (!file.commit())
        qWarning("forward outbox: cannot write %s: %s", qPrintable(filePath_),
                 qPrintable(file.errorString()));
}

} // namespace celloblip
